// The offline console's answers: no network connection, a signed-out NP
// user, HTTP requests that fail, no voice or microphone, every PlayGo chunk
// installed, a mouse that never moves and no disc map.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <chrono>

#include <arpa/inet.h>
#include <fcntl.h>

#include "runtime/fs/file_system.h"
#include "runtime/immortal.h"
#include "runtime/services/services_state.h"

namespace Runtime::Services {

namespace {

constexpr int32_t kNetNoFamily = 47;      // console errno EAFNOSUPPORT
constexpr int32_t kNetUnreachable = 51;   // console errno ENETUNREACH
constexpr int32_t kNetAfNotSupported = Code(0x80410116);
// The low byte 0x33 is 51, the same number as kNetUnreachable. net_unreachable reports both
// together, so they should change together.
constexpr int32_t kNetUnreachableCode = Code(0x80410133);
constexpr int32_t kNetCtlParameter = Code(0x80412107);
constexpr int32_t kNetCtlNotConnected = Code(0x80412108);
constexpr int32_t kHttpFailed = Code(0x80431063);
constexpr int32_t kHttpParameter = Code(0x80431077);
constexpr int32_t kNpParameter = Code(0x80550003);
constexpr int32_t kNpSignedOut = Code(0x80550006);
constexpr int32_t kNpDifferent = Code(0x80550609);
constexpr int32_t kVoiceParameter = Code(0x8029000B);
constexpr int32_t kNoMicrophone = Code(0x80260109);
constexpr int32_t kPlayGoBadHandle = Code(0x80B20009);
constexpr int32_t kPlayGoParameter = Code(0x80B2000A);
constexpr int32_t kPlayGoBadSize = Code(0x80B2000B);
constexpr int32_t kPlayGoBadChunk = Code(0x80B2000C);
constexpr int32_t kMouseParameter = Code(0x80DF0001);
constexpr int32_t kDiscMapNoEntry = Code(0x81100004);

// The family number as the game passes it. It is checked against this value, and the host calls
// then get the host's own AF_INET.
constexpr int kAfInet = 2;
// The answer playgo_locus writes for every valid chunk.
constexpr uint8_t kLocusLocal = 3;

/// The one error word of the Net library.
int32_t net_errno_word = 0;

// Shared by the PlayGo handlers. Each field is atomic on its own, so calls from several threads do
// not tear a value, but the two are not updated as a unit.
struct PlayGo {
    // Stays at 1 when the chunk file is missing or too short, so the game still sees one installed
    // chunk.
    std::atomic<int32_t> chunks{1};
    // 0 until playgo_open stores 1. The other handle-taking calls refuse to work before that.
    std::atomic<int32_t> handle{0};
};

PlayGo& P() {
    return Runtime::Immortal<PlayGo>();
}

// --- Net ---------------------------------------------------------------

int32_t net_init() {
    return 0;
}
int32_t net_term() {
    return 0;
}
// The game keeps and reads through this pointer, so the word must have static storage. It is one
// word for the process, not one for each thread.
int32_t* net_errno_loc() {
    return &net_errno_word;
}
// Serves pools, epolls and resolvers alike. Nothing is stored under the number, which is why
// net_destroy can accept any value.
int32_t net_new_id() {
    return NextId();
}
int32_t net_destroy(int32_t) {
    return 0;
}
// These four use the host's conversion. On a little-endian host 0x1234 becomes 0x3412, and
// converting it back restores it. They work without a network, so they give real answers.
uint16_t net_htons(uint16_t value) {
    return htons(value);
}
uint16_t net_ntohs(uint16_t value) {
    return ntohs(value);
}
uint32_t net_htonl(uint32_t value) {
    return htonl(value);
}
uint32_t net_ntohl(uint32_t value) {
    return ntohl(value);
}

int32_t net_pton(int32_t family, const char* text, void* address) {
    if (family != kAfInet) {
        net_errno_word = kNetNoFamily;
        return kNetAfNotSupported;
    }
    if (text == nullptr || address == nullptr) return 0;
    return ::inet_pton(AF_INET, text, address) == 1 ? 1 : 0;
}

const char* net_ntop(int32_t family, const void* address, char* text, uint32_t size) {
    if (family != kAfInet) {
        net_errno_word = kNetNoFamily;
        return nullptr;
    }
    if (address == nullptr || text == nullptr) return nullptr;
    return ::inet_ntop(AF_INET, address, text, size);
}

// Shared by the socket, epoll control and resolver start calls. It takes no parameters, so the
// game's arguments are not looked at and its output buffers stay as they were. The error word is
// set along with the returned code, for games that read either one.
int32_t net_unreachable() {
    net_errno_word = kNetUnreachable;
    return kNetUnreachableCode;
}

// --- NetCtl ------------------------------------------------------------

int32_t netctl_state(int32_t* state) {
    // State 0 goes with the not-connected code from netctl_info. A change to one answer needs the
    // other changed as well, or the game sees a connection without details.
    if (state == nullptr) return kNetCtlParameter;
    *state = 0;
    return 0;
}
// The record is left untouched, so the game must go by the returned code and not by the contents.
int32_t netctl_info(int32_t, void*) {
    return kNetCtlNotConnected;
}
// The callback and its argument are dropped, so no state change is ever announced. The game still
// gets a number that it can hand to netctl_unregister.
int32_t netctl_register(void*, void*, int32_t* id) {
    if (id == nullptr) return kNetCtlParameter;
    *id = NextId();
    return 0;
}
// Nothing is ever queued, since netctl_register keeps no callback to run.
int32_t netctl_check() {
    return 0;
}
int32_t netctl_unregister(int32_t) {
    return 0;
}
int32_t netctl_nat(void* record) {
    // Fills bytes 4 to 15 of the record and leaves the first four as the game set them. The record
    // must be at least 16 bytes long.
    if (record == nullptr) return kNetCtlParameter;
    const uint32_t values[3] = {0, 3, 0}; // STUN status, NAT type 3, no mapped address
    std::memcpy(static_cast<unsigned char*>(record) + 4, values, sizeof(values));
    return 0;
}

// --- Library start-up and plain successes --------------------------------

int32_t lib_init_id() {
    // These libraries hand the game a number on start-up, where the ones bound to ok_void return
    // plain 0.
    return NextId();
}
// The answer for calls that have nothing to do here, such as setting options, deleting objects and
// starting or stopping libraries. It writes to no output, so a call whose output the game reads
// needs a handler of its own.
int32_t ok_void() {
    return 0;
}

// --- HTTP --------------------------------------------------------------

int32_t http_object() {
    // Templates, connections and requests can be created freely; the failure comes only when one
    // is sent. Like the other numbers here, this one has no object behind it.
    return NextId();
}
// Sending fails, and so do the calls that read a response, so a game that ignores the failed send
// still finds no status, length or data.
int32_t http_fail() {
    return kHttpFailed;
}
// The handle is 64 bits wide, so the number is widened before 256 is added: 5 becomes 261.
int32_t http_epoll(int32_t, uint64_t* handle) {
    if (handle == nullptr) return kHttpParameter;
    *handle = static_cast<uint64_t>(NextId()) + 256;
    return 0;
}
int32_t http_wait(uint64_t, void*, int32_t, int64_t timeout_us) {
    // Reports no events, but only after the full timeout, so a thread that waits in a loop does
    // not spin. A timeout of 1000000 sleeps one second; zero or a negative value returns at once.
    // The event array is not written.
    if (timeout_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(timeout_us));
    return 0;
}

// --- NP ----------------------------------------------------------------

int32_t np_state(int32_t, int32_t* state) {
    // State 1 is the signed-out user, in agreement with the code np_signed_out returns.
    if (state == nullptr) return kNpParameter;
    *state = 1;
    return 0;
}
// Bound to every NP call that would need an account or a server. No output is written, so the code
// is all the game gets.
int32_t np_signed_out() {
    return kNpSignedOut;
}
// Gives a registration number without keeping the callback, because the sign-in state never
// changes.
int32_t np_register() {
    return NextId();
}
int32_t np_register_void() {
    // The console's function sets no result; the game reads none.
    return 0;
}
// Creating a request succeeds even when signed out. The refusal comes from the call made with it
// or from np_poll.
int32_t np_request() {
    return NextId();
}
// The same answer as np_request, for title contexts and for lookup requests. Both draw on NextId.
int32_t np_request_ctx() {
    return NextId();
}
// Two results are kept apart here: the poll itself succeeds with 0, and the outcome of the
// request, signed out, goes into the result. Any request number is accepted, and a null result
// pointer is allowed.
int32_t np_poll(int32_t, int32_t* result) {
    if (result != nullptr) *result = kNpSignedOut;
    return 0;
}
// Serves both kinds of id, so only the first 16 bytes are compared and anything after them is
// ignored. Both pointers must reach at least 16 readable bytes. The comparison is of raw bytes, so
// a difference in letter case, or after a terminating zero, counts as different.
int32_t np_compare(const void* a, const void* b) {
    if (a == nullptr || b == nullptr) return kNpParameter;
    return std::memcmp(a, b, 16) == 0 ? 0 : kNpDifferent;
}

// --- Voice and microphone -------------------------------------------------

int32_t voice_port(int32_t, int32_t* port, const void*) {
    // The port gets a number, so the setup code of the game goes on; the silence shows only in
    // voice_read.
    if (port == nullptr) return kVoiceParameter;
    *port = NextId();
    return 0;
}
int32_t voice_info(int32_t, void* info) {
    if (info == nullptr) return kVoiceParameter;
    // The caller's record must have room for 40 bytes. All zero is the same answer for any port
    // number.
    std::memset(info, 0, 40);
    return 0;
}
// A count of zero tells the game that no voice data arrived; the data buffer itself is left alone.
int32_t voice_read(int32_t, void*, uint32_t* bytes) {
    if (bytes != nullptr) *bytes = 0;
    return 0;
}
// Accepts the data and drops it, so a game that sends voice meets no error.
int32_t voice_write() {
    return 0;
}
// Bound to open, input and close alike. As no open succeeds, the other two have no valid handle to
// work on.
int32_t audio_in_open() {
    return kNoMicrophone;
}

// --- PlayGo --------------------------------------------------------------

int32_t playgo_init(const void*) {
    // A missing file is no error: the chunk count keeps its earlier value and the call still
    // succeeds.
    const int fd = runtime_file_open("/app0/sce_sys/playgo-chunk.dat", O_RDONLY, 0);
    if (fd >= 0) {
        unsigned char header[12];
        // Only a complete 12-byte header is used. After a shorter read the last bytes of the array
        // would be unset, and the count is taken from them.
        if (runtime_file_read(fd, header, sizeof(header)) == static_cast<int64_t>(sizeof(header))) {
            uint16_t count = 0;
            // The count is in bytes 10 and 11, in the host's byte order: 05 00 means 5 on a
            // little-endian host. Copying avoids an unaligned read.
            std::memcpy(&count, header + 10, sizeof(count));
            P().chunks.store(count);
        }
        // Runs after a short read as well, so the descriptor is released on both paths.
        runtime_file_close(fd);
    }
    std::printf("Runtime: PlayGo initialized; %d chunks, all installed locally\n", P().chunks.load());
    return 0;
}
int32_t playgo_open(int32_t* handle, const void*) {
    if (handle == nullptr) return kPlayGoParameter;
    // There is a single handle, 1, and opening again gives the same one.
    P().handle.store(1);
    *handle = 1;
    return 0;
}
int32_t playgo_chunk_ids(int32_t handle, uint16_t* ids, uint32_t room, uint32_t* count) {
    // Both tests matter: the game must pass 1, and playgo_open must have run before. A guessed 1
    // without an open is refused.
    if (handle != 1 || P().handle.load() != 1) return kPlayGoBadHandle;
    if (count == nullptr) return kPlayGoParameter;
    const uint32_t chunks = static_cast<uint32_t>(P().chunks.load());
    // A null array asks only for the total, so the game can size its array before a second call.
    // The room is not looked at in this case.
    if (ids == nullptr) {
        *count = chunks;
        return 0;
    }
    if (room == 0) return kPlayGoBadSize;
    // Here the count is the number of ids written, not the total. With 5 chunks and room for 2,
    // the ids 0 and 1 are written and the count is 2.
    const uint32_t n = room < chunks ? room : chunks;
    // Chunk ids are simply 0 up to the count less one. The count comes from a 16-bit field or is
    // 1, so each id fits its 16 bits.
    for (uint32_t i = 0; i < n; ++i) ids[i] = static_cast<uint16_t>(i);
    *count = n;
    return 0;
}
int32_t playgo_locus(int32_t handle, const uint16_t* ids, uint32_t entries, uint8_t* loci) {
    if (handle != 1 || P().handle.load() != 1) return kPlayGoBadHandle;
    if (ids == nullptr || loci == nullptr) return kPlayGoParameter;
    // An empty request is an error and not a success with nothing to do. The array pointers are
    // checked before this.
    if (entries == 0) return kPlayGoBadSize;
    const int32_t chunks = P().chunks.load();
    for (uint32_t i = 0; i < entries; ++i) {
        // Valid ids lie below the count. With 5 chunks, the ids 4 and 5 write the first locus and
        // then fail on the second, so the game must not use the array after an error.
        if (ids[i] >= chunks) return kPlayGoBadChunk;
        loci[i] = kLocusLocal;
    }
    return 0;
}
// The speed is ignored because nothing is being installed; only the handle is checked.
int32_t playgo_speed(int32_t handle, int32_t) {
    if (handle != 1 || P().handle.load() != 1) return kPlayGoBadHandle;
    return 0;
}

// --- Mouse and disc map -----------------------------------------------------

int32_t mouse_open() {
    return NextId();
}
// Reports one record however many the game has room for: with a count of 8, the first 40 bytes are
// cleared and 1 is returned. All-zero contents mean no movement and no buttons. The handle is not
// checked.
int32_t mouse_read(int32_t, void* records, int32_t count) {
    if (records == nullptr || count <= 0) return kMouseParameter;
    std::memset(records, 0, 40);
    return 1;
}
int32_t mouse_close(int32_t) {
    return 0;
}
// No entry is the answer for any request, and the arguments are not read. The handler below gives
// the same code, so the two queries agree.
int32_t discmap_on_hdd() {
    return kDiscMapNoEntry;
}
int32_t discmap_8a82() {
    return kDiscMapNoEntry;
}

} // namespace

// Decides the offline behaviour of each import by the handler it names. Many names share one
// handler, so changing a handler changes all of them; to alter a single call, give it a handler of
// its own and rebind it here. A handler's parameters must match what the game passes for that
// name.
const runtime_export kOfflineExports[] = {
    RUNTIME_EXPORT("sceNetInit", net_init),
    RUNTIME_EXPORT("sceNetTerm", net_term),
    RUNTIME_EXPORT("sceNetErrnoLoc", net_errno_loc),
    RUNTIME_EXPORT("sceNetPoolCreate", net_new_id),
    RUNTIME_EXPORT("sceNetEpollCreate", net_new_id),
    RUNTIME_EXPORT("sceNetResolverCreate", net_new_id),
    RUNTIME_EXPORT("sceNetPoolDestroy", net_destroy),
    RUNTIME_EXPORT("sceNetEpollDestroy", net_destroy),
    RUNTIME_EXPORT("sceNetResolverDestroy", net_destroy),
    RUNTIME_EXPORT("sceNetHtons", net_htons),
    RUNTIME_EXPORT("sceNetNtohs", net_ntohs),
    RUNTIME_EXPORT("sceNetHtonl", net_htonl),
    RUNTIME_EXPORT("sceNetNtohl", net_ntohl),
    RUNTIME_EXPORT("sceNetInetPton", net_pton),
    RUNTIME_EXPORT("sceNetInetNtop", net_ntop),
    RUNTIME_EXPORT("sceNetSocket", net_unreachable),
    RUNTIME_EXPORT("sceNetConnect", net_unreachable),
    RUNTIME_EXPORT("sceNetBind", net_unreachable),
    RUNTIME_EXPORT("sceNetListen", net_unreachable),
    RUNTIME_EXPORT("sceNetAccept", net_unreachable),
    RUNTIME_EXPORT("sceNetSend", net_unreachable),
    RUNTIME_EXPORT("sceNetSendto", net_unreachable),
    RUNTIME_EXPORT("sceNetRecv", net_unreachable),
    RUNTIME_EXPORT("sceNetRecvfrom", net_unreachable),
    RUNTIME_EXPORT("sceNetSetsockopt", net_unreachable),
    RUNTIME_EXPORT("sceNetGetsockopt", net_unreachable),
    RUNTIME_EXPORT("sceNetGetsockname", net_unreachable),
    RUNTIME_EXPORT("sceNetShutdown", net_unreachable),
    RUNTIME_EXPORT("sceNetSocketClose", net_unreachable),
    RUNTIME_EXPORT("sceNetSocketAbort", net_unreachable),
    RUNTIME_EXPORT("sceNetEpollControl", net_unreachable),
    RUNTIME_EXPORT("sceNetEpollWait", net_unreachable),
    RUNTIME_EXPORT("sceNetEpollAbort", net_unreachable),
    RUNTIME_EXPORT("sceNetResolverStartNtoa", net_unreachable),
    RUNTIME_EXPORT("sceNetResolverStartAton", net_unreachable),
    RUNTIME_EXPORT("sceNetCtlGetState", netctl_state),
    RUNTIME_EXPORT("sceNetCtlGetInfo", netctl_info),
    RUNTIME_EXPORT("sceNetCtlRegisterCallback", netctl_register),
    RUNTIME_EXPORT("sceNetCtlCheckCallback", netctl_check),
    RUNTIME_EXPORT("sceNetCtlUnregisterCallback", netctl_unregister),
    RUNTIME_EXPORT("sceNetCtlGetNatInfo", netctl_nat),
    RUNTIME_EXPORT("sceSslInit", lib_init_id),
    RUNTIME_EXPORT("sceHttpInit", lib_init_id),
    RUNTIME_EXPORT("sceNpWebApiInitialize", lib_init_id),
    RUNTIME_EXPORT("sceSslTerm", ok_void),
    RUNTIME_EXPORT("sceHttpTerm", ok_void),
    RUNTIME_EXPORT("sceHttpDeleteTemplate", ok_void),
    RUNTIME_EXPORT("sceHttpSetNonblock", ok_void),
    RUNTIME_EXPORT("sceHttpSetConnectTimeOut", ok_void),
    RUNTIME_EXPORT("sceHttpsEnableOption", ok_void),
    RUNTIME_EXPORT("sceHttpsDisableOption", ok_void),
    RUNTIME_EXPORT("sceHttpAddRequestHeader", ok_void),
    RUNTIME_EXPORT("sceHttpSetRequestContentLength", ok_void),
    RUNTIME_EXPORT("sceHttpDeleteConnection", ok_void),
    RUNTIME_EXPORT("sceHttpDeleteRequest", ok_void),
    RUNTIME_EXPORT("sceHttpAbortWaitRequest", ok_void),
    RUNTIME_EXPORT("sceHttpDestroyEpoll", ok_void),
    RUNTIME_EXPORT("sceHttpSetEpoll", ok_void),
    RUNTIME_EXPORT("sceHttpUnsetEpoll", ok_void),
    RUNTIME_EXPORT("sceNpUnregisterStateCallback", ok_void),
    RUNTIME_EXPORT("sceNpUnregisterPlusEventCallback", ok_void),
    RUNTIME_EXPORT("sceNpCheckCallback", ok_void),
    RUNTIME_EXPORT("sceNpSetNpTitleId", ok_void),
    RUNTIME_EXPORT("sceNpNotifyPlusFeature", ok_void),
    RUNTIME_EXPORT("sceNpSetContentRestriction", ok_void),
    RUNTIME_EXPORT("sceNpDeleteRequest", ok_void),
    RUNTIME_EXPORT("sceNpAbortRequest", ok_void),
    RUNTIME_EXPORT("sceNpAuthDeleteRequest", ok_void),
    RUNTIME_EXPORT("sceNpLookupDeleteTitleCtx", ok_void),
    RUNTIME_EXPORT("sceNpLookupDeleteRequest", ok_void),
    RUNTIME_EXPORT("sceNpLookupAbortRequest", ok_void),
    RUNTIME_EXPORT("sceNpScoreDeleteNpTitleCtx", ok_void),
    RUNTIME_EXPORT("sceNpScoreDeleteRequest", ok_void),
    RUNTIME_EXPORT("sceNpScoreAbortRequest", ok_void),
    RUNTIME_EXPORT("sceNpWebApiTerminate", ok_void),
    RUNTIME_EXPORT("sceNpWebApiDeleteRequest", ok_void),
    RUNTIME_EXPORT("sceNpWebApiAbortRequest", ok_void),
    RUNTIME_EXPORT("sceNpWebApiDeleteContext", ok_void),
    RUNTIME_EXPORT("sceNpWebApiDeletePushEventFilter", ok_void),
    RUNTIME_EXPORT("sceNpWebApiUnregisterPushEventCallback", ok_void),
    RUNTIME_EXPORT("sceNpMatching2ContextStop", ok_void),
    RUNTIME_EXPORT("sceNpMatching2DestroyContext", ok_void),
    RUNTIME_EXPORT("sceNpMatching2RegisterContextCallback", ok_void),
    RUNTIME_EXPORT("sceNpMatching2RegisterLobbyEventCallback", ok_void),
    RUNTIME_EXPORT("sceNpMatching2RegisterRoomEventCallback", ok_void),
    RUNTIME_EXPORT("sceNpMatching2RegisterSignalingCallback", ok_void),
    RUNTIME_EXPORT("sceNpMatching2SetDefaultRequestOptParam", ok_void),
    RUNTIME_EXPORT("sceNpSignalingDeleteContext", ok_void),
    RUNTIME_EXPORT("sceNpSignalingDeactivateConnection", ok_void),
    RUNTIME_EXPORT("sceNpScoreSetPlayerCharacterId", ok_void),
    RUNTIME_EXPORT("sceVoiceDeletePort", ok_void),
    RUNTIME_EXPORT("sceVoiceConnectIPortToOPort", ok_void),
    RUNTIME_EXPORT("sceVoiceDisconnectIPortFromOPort", ok_void),
    RUNTIME_EXPORT("sceVoiceStart", ok_void),
    RUNTIME_EXPORT("sceVoiceStop", ok_void),
    RUNTIME_EXPORT("sceNpMatching2Initialize", ok_void),
    RUNTIME_EXPORT("sceNpMatching2Terminate", ok_void),
    RUNTIME_EXPORT("sceNpSignalingInitialize", ok_void),
    RUNTIME_EXPORT("sceNpSignalingTerminate", ok_void),
    RUNTIME_EXPORT("sceMouseInit", ok_void),
    RUNTIME_EXPORT("sceVoiceInit", ok_void),
    RUNTIME_EXPORT("sceVoiceEnd", ok_void),
    RUNTIME_EXPORT("sceHttpCreateTemplate", http_object),
    RUNTIME_EXPORT("sceHttpCreateConnectionWithURL", http_object),
    RUNTIME_EXPORT("sceHttpCreateRequestWithURL", http_object),
    RUNTIME_EXPORT("sceHttpSendRequest", http_fail),
    RUNTIME_EXPORT("sceHttpGetStatusCode", http_fail),
    RUNTIME_EXPORT("sceHttpGetResponseContentLength", http_fail),
    RUNTIME_EXPORT("sceHttpReadData", http_fail),
    RUNTIME_EXPORT("sceHttpCreateEpoll", http_epoll),
    RUNTIME_EXPORT("sceHttpWaitRequest", http_wait),
    RUNTIME_EXPORT("sceNpGetState", np_state),
    RUNTIME_EXPORT("sceNpGetOnlineId", np_signed_out),
    RUNTIME_EXPORT("sceNpGetNpId", np_signed_out),
    RUNTIME_EXPORT("sceNpCheckNpAvailability", np_signed_out),
    RUNTIME_EXPORT("sceNpGetParentalControlInfo", np_signed_out),
    RUNTIME_EXPORT("sceNpCheckPlus", np_signed_out),
    RUNTIME_EXPORT("sceNpGetGamePresenceStatus", np_signed_out),
    RUNTIME_EXPORT("sceNpAuthGetAuthorizationCode", np_signed_out),
    RUNTIME_EXPORT("sceNpLookupNpId", np_signed_out),
    RUNTIME_EXPORT("sceNpWebApiCreateContext", np_signed_out),
    RUNTIME_EXPORT("sceNpWebApiCreateRequest", np_signed_out),
    RUNTIME_EXPORT("sceNpWebApiSendRequest", np_signed_out),
    RUNTIME_EXPORT("sceNpWebApiReadData", np_signed_out),
    RUNTIME_EXPORT("sceNpWebApiGetHttpStatusCode", np_signed_out),
    RUNTIME_EXPORT("sceNpWebApiGetHttpResponseHeaderValue", np_signed_out),
    RUNTIME_EXPORT("sceNpWebApiGetHttpResponseHeaderValueLength", np_signed_out),
    RUNTIME_EXPORT("sceNpWebApiCreatePushEventFilter", np_signed_out),
    RUNTIME_EXPORT("sceNpWebApiRegisterPushEventCallback", np_signed_out),
    RUNTIME_EXPORT("sceNpWebApiUtilityParseNpId", np_signed_out),
    RUNTIME_EXPORT("sceNpMatching2ContextStart", np_signed_out),
    RUNTIME_EXPORT("sceNpMatching2CreateJoinRoom", np_signed_out),
    RUNTIME_EXPORT("sceNpMatching2JoinRoom", np_signed_out),
    RUNTIME_EXPORT("sceNpMatching2LeaveRoom", np_signed_out),
    RUNTIME_EXPORT("sceNpMatching2SearchRoom", np_signed_out),
    RUNTIME_EXPORT("sceNpMatching2GetServerId", np_signed_out),
    RUNTIME_EXPORT("sceNpMatching2GetWorldInfoList", np_signed_out),
    RUNTIME_EXPORT("sceNpMatching2GetLobbyInfoList", np_signed_out),
    RUNTIME_EXPORT("sceNpMatching2JoinLobby", np_signed_out),
    RUNTIME_EXPORT("sceNpMatching2LeaveLobby", np_signed_out),
    RUNTIME_EXPORT("sceNpMatching2GrantRoomOwner", np_signed_out),
    RUNTIME_EXPORT("sceNpMatching2KickoutRoomMember", np_signed_out),
    RUNTIME_EXPORT("sceNpMatching2SetRoomDataExternal", np_signed_out),
    RUNTIME_EXPORT("sceNpMatching2SetRoomDataInternal", np_signed_out),
    RUNTIME_EXPORT("sceNpMatching2SetRoomMemberDataInternal", np_signed_out),
    RUNTIME_EXPORT("sceNpMatching2SignalingGetConnectionStatus", np_signed_out),
    RUNTIME_EXPORT("sceNpMatching2SignalingGetPingInfo", np_signed_out),
    RUNTIME_EXPORT("sceNpSignalingActivateConnection", np_signed_out),
    RUNTIME_EXPORT("sceNpSignalingGetConnectionStatus", np_signed_out),
    RUNTIME_EXPORT("sceNpScoreCensorComment", np_signed_out),
    RUNTIME_EXPORT("sceNpScoreSanitizeComment", np_signed_out),
    RUNTIME_EXPORT("sceNpScoreGetBoardInfo", np_signed_out),
    RUNTIME_EXPORT("sceNpScoreGetGameData", np_signed_out),
    RUNTIME_EXPORT("sceNpScoreGetRankingByNpIdPcId", np_signed_out),
    RUNTIME_EXPORT("sceNpScoreGetRankingByRange", np_signed_out),
    RUNTIME_EXPORT("sceNpScoreRecordGameData", np_signed_out),
    RUNTIME_EXPORT("sceNpScoreRecordScore", np_signed_out),
    RUNTIME_EXPORT("sceNpMatching2CreateContext", np_signed_out),
    RUNTIME_EXPORT("sceNpSignalingCreateContext", np_signed_out),
    RUNTIME_EXPORT("sceNpRegisterStateCallback", np_register),
    RUNTIME_EXPORT("sceNpRegisterPlusEventCallback", np_register),
    RUNTIME_EXPORT("sceNpRegisterGamePresenceCallback", np_register_void),
    RUNTIME_EXPORT("sceNpCreateAsyncRequest", np_request),
    RUNTIME_EXPORT("sceNpAuthCreateAsyncRequest", np_request),
    RUNTIME_EXPORT("sceNpLookupCreateTitleCtx", np_request),
    RUNTIME_EXPORT("sceNpScoreCreateRequest", np_request),
    RUNTIME_EXPORT("sceNpLookupCreateAsyncRequest", np_request_ctx),
    RUNTIME_EXPORT("sceNpScoreCreateNpTitleCtx", np_request_ctx),
    RUNTIME_EXPORT("sceNpPollAsync", np_poll),
    RUNTIME_EXPORT("sceNpAuthPollAsync", np_poll),
    RUNTIME_EXPORT("sceNpLookupPollAsync", np_poll),
    RUNTIME_EXPORT("sceNpCmpNpId", np_compare),
    RUNTIME_EXPORT("sceNpCmpOnlineId", np_compare),
    RUNTIME_EXPORT("sceVoiceCreatePort", voice_port),
    RUNTIME_EXPORT("sceVoiceGetPortInfo", voice_info),
    RUNTIME_EXPORT("sceVoiceReadFromOPort", voice_read),
    RUNTIME_EXPORT("sceVoiceWriteToIPort", voice_write),
    RUNTIME_EXPORT("sceAudioInOpen", audio_in_open),
    RUNTIME_EXPORT("sceAudioInInput", audio_in_open),
    RUNTIME_EXPORT("sceAudioInClose", audio_in_open),
    RUNTIME_EXPORT("scePlayGoInitialize", playgo_init),
    RUNTIME_EXPORT("scePlayGoOpen", playgo_open),
    RUNTIME_EXPORT("scePlayGoGetChunkId", playgo_chunk_ids),
    RUNTIME_EXPORT("scePlayGoGetLocus", playgo_locus),
    RUNTIME_EXPORT("scePlayGoSetInstallSpeed", playgo_speed),
    RUNTIME_EXPORT("sceMouseOpen", mouse_open),
    RUNTIME_EXPORT("sceMouseRead", mouse_read),
    RUNTIME_EXPORT("sceMouseClose", mouse_close),
    RUNTIME_EXPORT("sceDiscMapIsRequestOnHDD", discmap_on_hdd),
    RUNTIME_EXPORT("sceDiscMap_8A828CAEE7EDD5E9", discmap_8a82),
};
// Taken from the array itself, so it follows when entries are added or removed.
const std::size_t kOfflineExportCount = std::size(kOfflineExports);

} // namespace Runtime::Services
