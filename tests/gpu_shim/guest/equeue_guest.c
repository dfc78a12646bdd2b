/* Runs the kernel event queues through the game's own imports: handles,
 * names, plain and edge user events, polls, periodic timers, small and
 * regular HR timers and the cancellation of a pending timer. Each check
 * prints one line; a failed one prints "FAIL" and ends with exit(1). */
#include "guest_io.h"

/* Exercises the event queue calls in five groups that guest_main runs one after another. Each
   group creates its own queues, feeds them events and compares what sceKernelWaitEqueue hands
   back. check ends the process at the first mismatch, so every later step may rely on the earlier
   ones having passed. Waits come in two forms: poll passes a timeout of 0, while a null timeout
   pointer blocks until an event is ready. handles_and_names expects exact handle numbers and
   therefore has to run before any other queue exists. */
extern void exit(int status) __attribute__((noreturn));

struct guest_timespec {
    long seconds;
    long nanoseconds;
};
/* The queue calls fill arrays of this struct, so the order and width of the fields are part of the
   interface. They pack without padding as 8 + 2 + 2 + 4 + 8 + 8 = 32 bytes. */
struct kevent_record {
    guest_u64 ident;
    short filter;
    unsigned short flags;
    unsigned int fflags;
    long data;
    void* udata;
};

extern int sceKernelClockGettime(int clock_id, struct guest_timespec* time);
extern int sceKernelUsleep(unsigned microseconds);
extern int sceKernelCreateEqueue(long* handle, const char* name);
extern int sceKernelDeleteEqueue(long handle);
extern int sceKernelWaitEqueue(long handle, struct kevent_record* events, int capacity, int* out,
                               unsigned* timeout_us);
extern int sceKernelAddUserEvent(long handle, int id);
extern int sceKernelAddUserEventEdge(long handle, int id);
extern int sceKernelTriggerUserEvent(long handle, int id, void* udata);
extern int sceKernelAddTimerEvent(long handle, int id, unsigned period_us, void* udata);
extern int sceKernelDeleteTimerEvent(long handle, int id);
extern int sceKernelAddHRTimerEvent(long handle, int id, struct guest_timespec* time, void* udata);
extern void* sceKernelGetEventUserData(const struct kevent_record* event);
extern guest_u64 sceKernelGetEventId(const struct kevent_record* event);
extern int sceKernelGetEventFilter(const struct kevent_record* event);
extern long sceKernelGetEventData(const struct kevent_record* event);
extern int kqueue(void);

/* No code here refers to the array, so the attributes keep it in the binary and visible from
   outside. */
__attribute__((used, visibility("default"), aligned(16)))
const unsigned int qm_process_param[16] = {64, 0, 0, 0, 0x04508101u};

__attribute__((used, visibility("default"))) int qm_module_init(void) {
    return 0;
}

/* Drops the part below a microsecond: 2 s and 1500 ns give 2000001. The callers use only
   differences between two results. */
static long now_us(void) {
    struct guest_timespec now = {0, 0};
    sceKernelClockGettime(4, &now);
    return now.seconds * 1000000l + now.nanoseconds / 1000;
}

/* Prints before it exits, so the failing line is the last one in the log. When it returns, ok was
   true. */
static void check(int ok, const char* line) {
    guest_print(ok ? "ok: " : "FAIL: ");
    guest_print(line);
    guest_print("\n");
    if (!ok) {
        exit(1);
    }
}

/* Returns only when the queue was created. The caller owns the handle and has to delete it. */
static long make_queue(const char* name) {
    long handle = -1;
    check(sceKernelCreateEqueue(&handle, name) == 0, "queue created");
    return handle;
}

/* The timeout is a pointer to 0, not a null pointer, which would block. A fresh variable is used
   for each call because the callee takes it through a non-const pointer. */
static int poll(long q, struct kevent_record* events, int capacity, int* count) {
    unsigned zero = 0;
    return sceKernelWaitEqueue(q, events, capacity, count, &zero);
}

static void handles_and_names(void) {
    long first = -1;
    long second = -1;
    /* && runs the call before first is read, so the comparison sees the handle just written. */
    check(sceKernelCreateEqueue(&first, "12345678901234567890123456789012") == 0 &&
              first == 0x40000,
          "first handle 0x40000 with a 32-byte name");
    check(sceKernelCreateEqueue(&second, "second") == 0 && second == 0x40001,
          "next handle 0x40001");
    long unused = -1;
    check(sceKernelCreateEqueue(&unused, "123456789012345678901234567890123") ==
              (int)0x8002003F,
          "a 33-byte name is too long");
    check(sceKernelCreateEqueue(0, "x") == (int)0x80020016, "a null handle pointer is invalid");
    /* The two rejected creations above used up no number, so 0x40002 follows 0x40001 directly. */
    check(kqueue() == 0x40002, "kqueue takes the next handle");
    /* The order matters: the same handle is deleted twice, and only the second call may fail. */
    check(sceKernelDeleteEqueue(first) == 0 && sceKernelDeleteEqueue(first) == (int)0x80020009,
          "a deleted handle is unknown");
    sceKernelDeleteEqueue(second);
    sceKernelDeleteEqueue(0x40002);
}

static void user_events(void) {
    struct kevent_record events[4];
    int count = -1;
    long q = make_queue("plain");
    /* count starts at -1, so a 0 here proves that the call wrote it even though it timed out. */
    check(poll(q, events, 4, &count) == (int)0x8002003C && count == 0,
          "a poll of an empty queue times out at once with no event");
    check(sceKernelAddUserEvent(q, 7) == 0, "plain user event added");
    check(sceKernelTriggerUserEvent(q, 8, 0) == (int)0x80020002, "triggering an unknown id");
    check(sceKernelTriggerUserEvent(q, 7, (void*)0x55) == 0, "plain user event triggered");
    /* The second round finds the event without a new trigger. count is cleared each time so that a
       1 can only come from that round's own wait. */
    for (int round = 0; round < 2; ++round) {
        count = 0;
        check(sceKernelWaitEqueue(q, events, 4, &count, 0) == 0 && count == 1 &&
                  sceKernelGetEventId(&events[0]) == 7 &&
                  sceKernelGetEventFilter(&events[0]) == -11 &&
                  sceKernelGetEventUserData(&events[0]) == (void*)0x55,
              "a plain user event stays triggered");
    }
    sceKernelDeleteEqueue(q);

    q = make_queue("edge");
    check(sceKernelAddUserEventEdge(q, 9) == 0, "edge user event added");
    /* Triggered before the wait, which has no timeout and would otherwise block for good. */
    sceKernelTriggerUserEvent(q, 9, (void*)0x66);
    count = 0;
    check(sceKernelWaitEqueue(q, events, 4, &count, 0) == 0 && count == 1 &&
              sceKernelGetEventUserData(&events[0]) == (void*)0x66,
          "an edge user event is returned after its trigger");
    /* This has to be a poll: the event was used up by the wait above, so a blocking wait would not
       return. */
    check(poll(q, events, 4, &count) == (int)0x8002003C && count == 0,
          "an edge user event is returned once per trigger");
    sceKernelDeleteEqueue(q);
}

static void periodic_timer(void) {
    struct kevent_record events[4];
    int count = 0;
    /* Retried when the machine was too busy to poll between the second and
     * the third expiry. */
    for (int attempt = 0; attempt < 5; ++attempt) {
        long q = make_queue("timer");
        /* Taken before the timer is added, so elapsed is never shorter than the timer's real age. */
        const long start = now_us();
        check(sceKernelAddTimerEvent(q, 3, 16000, (void*)0x77) == 0, "16 ms timer added");
        /* Expiries fall at about 16, 32 and 48 ms. Waking at 38 ms lands between the second and
           the third. */
        sceKernelUsleep(38000);
        const int result = poll(q, events, 4, &count);
        const long elapsed = now_us() - start;
        /* At 46 ms or more the third expiry at 48 ms is too near for the checks below, and data
           below 2 means that the second one came late. Both cases are retried. A poll that fails
           in good time is not, and fails the next check. */
        if (elapsed >= 46000 || (result == 0 && count == 1 && sceKernelGetEventData(&events[0]) < 2)) {
            /* Deletes the queue with its running timer, so the next attempt counts from 0 on a new
               one. */
            sceKernelDeleteEqueue(q);
            continue;
        }
        check(result == 0 && count == 1 && sceKernelGetEventData(&events[0]) == 2 &&
                  sceKernelGetEventUserData(&events[0]) == (void*)0x77,
              "a 16 ms timer that fired twice gives data 2");
        /* Has to follow the first poll at once, because the next expiry would make the timer ready
           again. */
        check(poll(q, events, 4, &count) == (int)0x8002003C,
              "its count starts from 0 again");
        sceKernelDeleteEqueue(q);
        return;
    }
    check(0, "the 16 ms timer could not be polled between its expiries");
}

static void hr_timers(void) {
    struct kevent_record events[4];
    int count = 0;
    long q = make_queue("hr");
    struct guest_timespec one_ms = {0, 1000000};
    const long start = now_us();
    check(sceKernelAddHRTimerEvent(q, 11, &one_ms, (void*)0x88) == 0, "1 ms HR timer added");
    /* Already triggered when the wait starts, so the queue has a ready event that the wait must
       hold back for the timer. */
    check(sceKernelAddUserEvent(q, 12) == 0 && sceKernelTriggerUserEvent(q, 12, 0) == 0,
          "a user event waits beside it");
    /* now_us runs only after the wait has returned with id 11, so the difference covers the full 1
       ms. */
    check(sceKernelWaitEqueue(q, events, 4, &count, 0) == 0 && count == 1 &&
              sceKernelGetEventId(&events[0]) == 11 && now_us() - start >= 1000,
          "while a small timer is pending only small timers are returned");
    sceKernelDeleteEqueue(q);

    q = make_queue("hr2");
    struct guest_timespec two_ms = {0, 2000000};
    check(sceKernelAddHRTimerEvent(q, 13, &two_ms, (void*)0x99) == 0, "2 ms HR timer added");
    count = 0;
    check(sceKernelWaitEqueue(q, events, 4, &count, 0) == 0 && count == 1 &&
              sceKernelGetEventId(&events[0]) == 13 && sceKernelGetEventData(&events[0]) == 1 &&
              sceKernelGetEventFilter(&events[0]) == -15,
          "a 2 ms HR timer fires on the service thread");
    /* Long enough for two more periods of 2 ms, so a timer that repeated would show up in the
       poll. */
    sceKernelUsleep(5000);
    check(poll(q, events, 4, &count) == (int)0x8002003C, "and fires once");
    sceKernelDeleteEqueue(q);
}

static void cancelled_timer(void) {
    struct kevent_record events[4];
    int count = 0;
    long q = make_queue("cancel");
    check(sceKernelAddTimerEvent(q, 5, 50000, 0) == 0, "50 ms timer added");
    check(sceKernelDeleteTimerEvent(q, 5) == 0, "deleted before it expires");
    /* Runs 20 ms past the 50 ms at which the deleted timer would have expired. */
    sceKernelUsleep(70000);
    check(poll(q, events, 4, &count) == (int)0x8002003C, "a deleted timer never fires");
    check(sceKernelAddTimerEvent(q, 6, 50000, 0) == 0, "another 50 ms timer added");
    /* The 50 ms timer is still pending here: deleting a queue must succeed without removing its
       timers first. */
    check(sceKernelDeleteEqueue(q) == 0, "its queue deleted");
    sceKernelUsleep(20000);
}

__attribute__((used, visibility("default"))) void guest_main(void) {
    handles_and_names();
    user_events();
    periodic_timer();
    hr_timers();
    cancelled_timer();
    guest_print("event queues: all checks passed\n");
    /* Reached only when every check passed, since a failed one has already ended the process with
       1. */
    exit(0);
}
