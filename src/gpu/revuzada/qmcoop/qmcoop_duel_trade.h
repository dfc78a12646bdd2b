#pragma once

// The qmcoop_ duel and trade entries that the overlay's screens and the
// trade menu call, and QmTradeRows, the trade menu's row toolkit. Texts are
// copied NUL-terminated and cut at the buffer's size - 1 bytes; a null
// buffer or a size of 0 receives nothing.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qmcoop_duel_view_record {
    uint32_t phase;
    uint32_t may_propose;
    uint32_t in_duel;
    float phase_seconds;
    uint32_t duelists;
    uint32_t countdown_shown;
    uint32_t countdown;
    uint32_t fighting;
    float countdown_bar;
    uint32_t team_duel;
    uint32_t own_team;
} qmcoop_duel_view_record;

typedef struct qmcoop_duel_candidate {
    char key[96];
    char name[64];
    uint32_t self;
} qmcoop_duel_candidate;

void qmcoop_duel_view(qmcoop_duel_view_record* view);
int32_t qmcoop_duel_candidates(qmcoop_duel_candidate* out, int32_t capacity);
void qmcoop_duel_propose_teams(const qmcoop_duel_candidate* records, const int32_t* teams, int32_t count);
void qmcoop_duel_propose(void);
void qmcoop_duel_cancel(void);
void qmcoop_duel_banner(int32_t* kind, int32_t* team, uint32_t* serial);
int32_t qmcoop_duel_ask(uint32_t* id, char* name, uint64_t size);
/* teams: 3 x 256 bytes or null. */
int32_t qmcoop_duel_ask_teams(uint32_t id, uint32_t* own_team, char* teams);
int32_t qmcoop_duel_ask_open(uint32_t id);
void qmcoop_duel_answer(uint32_t id, int32_t accept);
int32_t qmcoop_duel_notice(int32_t* kind, int32_t* team, char* name, uint64_t size);

/* The trade menu's entries. kind: 1 echoes (id 0), 2 goods, 3 equipment.
   Offers answer 1 when the offer went out, 0 otherwise; the partner is a
   member name as qmcoop_trade_partner copies it. */
int32_t qmcoop_trade_on(void);
int32_t qmcoop_trade_tradeable(int32_t kind, uint32_t id);
uint32_t qmcoop_trade_held(int32_t kind, uint32_t id);
/* The echoes picker's steps for the echoes held. */
void qmcoop_trade_echoes_picker(uint32_t* step, uint32_t* big_step);
/* The quantity question for the nearest partner or a named one (a current
   partner's exact key); 1 when written. */
int32_t qmcoop_trade_give_question(int32_t kind, uint32_t id, char* out, uint64_t size);
int32_t qmcoop_trade_give_question_to(const char* partner, int32_t kind, uint32_t id, char* out, uint64_t size);
int32_t qmcoop_trade_partner_count(void);
int32_t qmcoop_trade_partner(int32_t index, char* key, uint64_t key_size, char* name, uint64_t name_size);
int32_t qmcoop_trade_offer_to(const char* partner, int32_t kind, uint32_t id, uint32_t count, uint32_t handle);
int32_t qmcoop_trade_offer(int32_t kind, uint32_t id, uint32_t count, uint32_t handle);
/* The oldest open ask: its id and question; 0 when none is open or the
   buffer is unusable (the id is still written). */
int32_t qmcoop_trade_ask(uint64_t* id, char* question, uint64_t size);
int32_t qmcoop_trade_ask_open(uint64_t id);
/* 1 when accepted with this side's items taken. */
int32_t qmcoop_trade_answer(uint64_t id, int32_t accept);
/* The next notice with a text: its kind and text; 0 when none waits. With an
   unusable buffer that notice is consumed and 0 returned. */
int32_t qmcoop_trade_notice(uint32_t* kind, char* text, uint64_t size);
void qmcoop_trade_set_ui_tick(void (*tick)(void));
/* The menu's namer of a game item code (goods carry bit 0x40000000): writes
   its name into the buffer, true when it did. */
typedef bool (*qmcoop_trade_namer)(uint32_t code, char* name, uint64_t size);
void qmcoop_trade_set_namer(qmcoop_trade_namer namer);
int32_t qmcoop_give_own_item(uint32_t code, uint32_t count);

#ifdef __cplusplus
} // extern "C"

#include <string>
#include <vector>

namespace QmTradeRows {
/// The labels of the rows the trade menu added to the game's item-command list.
class GiveRows {
public:
    void Clear();
    void AddItem(std::string label);
    void AddEchoes(std::string label);
    /// `label` is UTF-16 and NUL-terminated: 1 for an item row, else 2 for an
    /// echoes row, else 0 (also for null).
    int Find(const char16_t* label) const;

private:
    std::vector<std::string> items_;
    std::vector<std::string> echoes_;
};
/// The UTF-16 text of the game's string object of a menu row: the pointer at
/// offset 0 when set, else inline at offset 16 unless the capacity at offset
/// 40 is above 7 (then the pointer at offset 16).
const char16_t* LabelText(const void* row);
/// UTF-16 to UTF-8 up to the first NUL unit; a lone surrogate is encoded on its own.
std::string Utf8(const char16_t* text);
/// Points the game's select check at `target` through a 16-byte stub; false
/// (nothing written) unless the call's bytes are there and the stub is in reach.
bool PatchSelectCheck(unsigned char* image, size_t image_size, unsigned char* stub, const void* target);
} // namespace QmTradeRows

static_assert(sizeof(qmcoop_duel_view_record) == 44);
static_assert(sizeof(qmcoop_duel_candidate) == 164);
#endif
