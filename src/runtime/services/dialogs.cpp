// The common dialogs, which complete at once, and the IME dialog, shown as a
// text entry of the port's overlay or completed with a preset text.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "gpu/shim/gpu_shim.h"
#include "runtime/immortal.h"
#include "runtime/services/dialogs.h"
#include "runtime/services/services_state.h"

namespace Runtime::Services {

namespace {

// The dialog handlers return the first two codes, the IME handlers the other three.
constexpr int32_t kDialogNotInitialized = Code(0x80B80003);
constexpr int32_t kDialogAlreadyInitialized = Code(0x80B80004);
constexpr int32_t kImeBusy = Code(0x80BC0003);
constexpr int32_t kImeParameter = Code(0x80BC0004);
constexpr int32_t kImeNotFinished = Code(0x80BC0101);

// A dialog goes from none to initialized to finished, and back to none on terminate. No running
// value exists, because opening finishes at once.
constexpr uint32_t kStatusNone = 0;
constexpr uint32_t kStatusInitialized = 1;
constexpr uint32_t kStatusFinished = 3;

// The flag guards the order of calls, while status is what the game polls. The defaults are the
// state before initialize, and terminate returns to them.
struct Dialog {
    bool initialized = false;
    uint32_t status = kStatusNone;
};

// The last enumerator is the number of kinds and sizes both arrays. A new kind goes before it,
// with its name at the same position in kDialogNames.
enum DialogKind { kMsg, kSave, kProfile, kCommerce, kDialogKinds };
constexpr const char* kDialogNames[kDialogKinds] = {"MsgDialog", "SaveDataDialog", "NpProfileDialog",
                                                    "NpCommerceDialog"};

// running and finished are never both 1: ime_init sets the first, and ImeComplete swaps them. Both
// 0 means no dialog.
struct Ime {
    uint32_t running = 0;
    uint32_t finished = 0;
    uint32_t cancelled = 0;
    // Memory of the game, not owned here. It has to stay valid until the dialog completes, since
    // the text is written only then.
    uint16_t* buffer = nullptr;
    uint32_t max_length = 0;
};

struct State {
    Dialog dialogs[kDialogKinds];
    Ime ime;
};

State& D() {
    return Runtime::Immortal<State>();
}

int32_t common_init() {
    return 0;
}

// The kind is a template argument because the handler receives nothing that says which dialog is
// meant, so each kind gets its own function and its own slot. A second initialize without a
// terminate is refused.
template <DialogKind K>
int32_t dialog_init(const void*) {
    Dialog& d = D().dialogs[K];
    if (d.initialized) return kDialogAlreadyInitialized;
    d.initialized = true;
    d.status = kStatusInitialized;
    return 0;
}

// The parameter record is ignored. Opening again while initialized is accepted and leaves the
// status finished.
template <DialogKind K>
int32_t dialog_open(const void*) {
    Dialog& d = D().dialogs[K];
    if (!d.initialized) return kDialogNotInitialized;
    std::printf("Runtime: %s opened; completed immediately (no dialog UI yet)\n", kDialogNames[K]);
    d.status = kStatusFinished;
    return 0;
}

// Needs no initialize: before it, or after terminate, the answer is kStatusNone.
template <DialogKind K>
int32_t dialog_status() {
    return static_cast<int32_t>(D().dialogs[K].status);
}

template <DialogKind K>
int32_t dialog_term() {
    Dialog& d = D().dialogs[K];
    if (!d.initialized) return kDialogNotInitialized;
    d = Dialog{};
    return 0;
}

int32_t profile_result(int32_t* result) {
    if (result != nullptr) *result = 0;
    return 0;
}

/// Writes the UTF-8 text into the game's buffer as UTF-16, at most the
/// maximum length of units, a pair only when both units fit, then a zero unit.
void ImeComplete(bool cancelled, const char* text) {
    Ime& ime = D().ime;
    if (!cancelled && ime.buffer != nullptr) {
        const auto* p = reinterpret_cast<const unsigned char*>(text);
        uint32_t n = 0;
        // Each round consumes one UTF-8 sequence. The lead byte gives the number of continuation
        // bytes, and its marker bits are masked off.
        while (*p != 0 && n < ime.max_length) {
            uint32_t c = *p;
            int extra = 0;
            if (c >= 0xF0) {
                c &= 0x07;
                extra = 3;
            } else if (c >= 0xE0) {
                c &= 0x0F;
                extra = 2;
            } else if (c >= 0xC0) {
                c &= 0x1F;
                extra = 1;
            }
            ++p;
            // Stops at the first byte that is not a continuation byte, the closing zero included,
            // so a cut-off sequence never reads past the end of the text.
            for (int i = 0; i < extra && (*p & 0xC0) == 0x80; ++i, ++p) c = (c << 6) | (*p & 0x3F);
            // U+1F600 does not fit one unit: less 0x10000 it is 0xF600, whose upper bits 0x3D give
            // 0xD83D and whose lower ten bits 0x200 give 0xDE00. With one unit of room left the
            // text ends here instead of being left with half a pair.
            if (c > 0xFFFF) {
                if (n + 2 > ime.max_length) break;
                c -= 0x10000;
                ime.buffer[n++] = static_cast<uint16_t>(0xD800 + (c >> 10));
                ime.buffer[n++] = static_cast<uint16_t>(0xDC00 + (c & 0x3FF));
            } else {
                ime.buffer[n++] = static_cast<uint16_t>(c);
            }
        }
        // n can equal max_length here, so the game's buffer needs one unit more than the maximum
        // length.
        ime.buffer[n] = 0;
    }
    // Reached on cancel as well, where the buffer keeps what it held before.
    ime.cancelled = cancelled ? 1 : 0;
    ime.finished = 1;
    ime.running = 0;
    std::printf("Runtime: ImeDialog %s%s%s\n", cancelled ? "cancelled" : "", cancelled ? "" : "text: ",
                cancelled ? "" : text);
}

// Copies the bytes out, so the field needs no alignment and the record needs no declared type. The
// caller must give an offset and a type that lie inside the record.
template <typename T>
T Field(const void* record, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof(T));
    return value;
}

int32_t ime_init(const void* parameter, const void*) {
    if (parameter == nullptr) return kImeParameter;
    const uint32_t max_length = Field<uint32_t>(parameter, 36);
    auto* const buffer = Field<uint16_t*>(parameter, 40);
    if (buffer == nullptr || max_length == 0) return kImeParameter;
    Ime& ime = D().ime;
    // A finished dialog still counts as busy until ime_term clears it, so its result cannot be
    // lost to a new one.
    if (ime.running != 0 || ime.finished != 0) return kImeBusy;
    ime = Ime{};
    ime.buffer = buffer;
    ime.max_length = max_length;
    ime.running = 1;

    char initial[512];
    char title[256];
    // The buffer holds the starting text on entry and receives the result later, so it is read
    // before any path can complete the dialog.
    utf16_to_utf8(buffer, max_length, initial, sizeof(initial));
    utf16_to_utf8(Field<const uint16_t*>(parameter, 72), 128, title, sizeof(title));

    // A set variable wins over the overlay, even when it is empty, and the dialog is finished
    // before this call returns.
    if (const char* preset = std::getenv("QM_IME_TEXT")) {
        ImeComplete(false, preset);
        return 0;
    }
    const char* user = std::getenv("QM_USER_NAME");
    // The game's own starting text comes first, then a non-empty user name, then the fixed word.
    const std::string fallback = initial[0] != '\0'                      ? initial
                                 : user != nullptr && user[0] != '\0' ? user
                                                                        : "Hunter";
    const char* shown_title = title[0] != '\0' ? title : "Text";
    // On success the dialog stays running and ime_status collects the answer; otherwise the
    // fallback text is accepted at once.
    if (qmgpu_text_input_begin(fallback.c_str(), shown_title)) {
        std::printf("Runtime: ImeDialog opened: shown on screen; keyboard Enter or Cross accepts, Esc or "
                    "Circle cancels\n");
    } else {
        ImeComplete(false, fallback.c_str());
    }
    return 0;
}

// Polling drives the dialog: the overlay's answer is fetched here and nowhere else, so ime_result
// reports not finished until this has seen an end. A poll result of 0 leaves it running, 1 accepts
// the text, and other values cancel.
int32_t ime_status() {
    Ime& ime = D().ime;
    if (ime.running != 0) {
        char text[512] = {};
        const int32_t result = qmgpu_text_input_poll(text, sizeof(text));
        if (result == 1) {
            ImeComplete(false, text);
        } else if (result != 0) {
            ImeComplete(true, "");
        }
    }
    if (ime.running != 0) return 1;
    return ime.finished != 0 ? 2 : 0;
}

int32_t ime_result(int32_t* result) {
    const Ime& ime = D().ime;
    if (ime.finished == 0) return kImeNotFinished;
    if (result != nullptr) *result = static_cast<int32_t>(ime.cancelled);
    return 0;
}

// Also bound to abort. Clearing finished is what lets ime_init run again.
int32_t ime_term() {
    D().ime = Ime{};
    return 0;
}

} // namespace

size_t utf16_to_utf8(const uint16_t* source, size_t units, char* destination, size_t size) {
    if (destination == nullptr || size == 0) return 0;
    size_t out = 0;
    // Four bytes for the longest sequence and one for the terminator. A destination smaller than
    // five bytes therefore gets an empty text.
    auto room = [&] { return size - out >= 5; };
    for (size_t i = 0; source != nullptr && i < units && source[i] != 0 && room(); ++i) {
        uint32_t c = source[i];
        // Both halves must lie inside the count. 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600, and the extra step skips the second half.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && source[i + 1] >= 0xDC00 && source[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (source[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            destination[out++] = static_cast<char>(c);
        } else if (c < 0x800) {
            destination[out++] = static_cast<char>(0xC0 | (c >> 6));
            destination[out++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // The unit 0x20AC becomes E2 82 AC: the top four bits, then two groups of six.
            destination[out++] = static_cast<char>(0xE0 | (c >> 12));
            destination[out++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            destination[out++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            destination[out++] = static_cast<char>(0xF0 | (c >> 18));
            destination[out++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            destination[out++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            destination[out++] = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    destination[out] = '\0';
    return out;
}

// Ties each import name to its handler; the template handlers are instantiated here, one set for
// each kind.
const runtime_export kDialogExports[] = {
    RUNTIME_EXPORT("sceCommonDialogInitialize", common_init),
    RUNTIME_EXPORT("sceMsgDialogInitialize", dialog_init<kMsg>),
    RUNTIME_EXPORT("sceMsgDialogOpen", dialog_open<kMsg>),
    RUNTIME_EXPORT("sceMsgDialogUpdateStatus", dialog_status<kMsg>),
    RUNTIME_EXPORT("sceMsgDialogTerminate", dialog_term<kMsg>),
    RUNTIME_EXPORT("sceSaveDataDialogInitialize", dialog_init<kSave>),
    RUNTIME_EXPORT("sceSaveDataDialogOpen", dialog_open<kSave>),
    RUNTIME_EXPORT("sceSaveDataDialogUpdateStatus", dialog_status<kSave>),
    RUNTIME_EXPORT("sceSaveDataDialogTerminate", dialog_term<kSave>),
    RUNTIME_EXPORT("sceNpProfileDialogInitialize", dialog_init<kProfile>),
    RUNTIME_EXPORT("sceNpProfileDialogOpen", dialog_open<kProfile>),
    RUNTIME_EXPORT("sceNpProfileDialogUpdateStatus", dialog_status<kProfile>),
    RUNTIME_EXPORT("sceNpProfileDialogTerminate", dialog_term<kProfile>),
    RUNTIME_EXPORT("sceNpProfileDialogGetResult", profile_result),
    RUNTIME_EXPORT("sceNpCommerceDialogInitialize", dialog_init<kCommerce>),
    RUNTIME_EXPORT("sceNpCommerceDialogOpen", dialog_open<kCommerce>),
    RUNTIME_EXPORT("sceNpCommerceDialogUpdateStatus", dialog_status<kCommerce>),
    RUNTIME_EXPORT("sceNpCommerceDialogTerminate", dialog_term<kCommerce>),
    RUNTIME_EXPORT("sceImeDialogInit", ime_init),
    RUNTIME_EXPORT("sceImeDialogGetStatus", ime_status),
    RUNTIME_EXPORT("sceImeDialogGetResult", ime_result),
    RUNTIME_EXPORT("sceImeDialogTerm", ime_term),
    RUNTIME_EXPORT("sceImeDialogAbort", ime_term),
};
const std::size_t kDialogExportCount = std::size(kDialogExports);

} // namespace Runtime::Services
