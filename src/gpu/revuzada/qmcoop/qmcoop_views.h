#pragma once

// The qmcoop_ entries that the overlay, the menus, the texture cache and the
// runtime call for co-op state, and the flat view records they fill. Every
// record is zeroed (and given its listed start values) before it is filled;
// texts are NUL-terminated and cut byte-wise to their size - 1; counts never
// pass their arrays; booleans are 32-bit 0 or 1. No entry keeps a caller's
// pointer or hands out one into co-op memory.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qmcoop_party_member {
    char name[20];
    int32_t state;
    int32_t on_this_map;
    int32_t hp;
    int32_t max_hp;
    uint32_t revive_hits;
    uint32_t revive_needed;
    uint32_t supplies[2];
} qmcoop_party_member;

typedef struct qmcoop_party_view {
    int32_t count;
    qmcoop_party_member members[4];
    int32_t revive_target; /* -1 when none */
    int32_t own_state;
    uint32_t target_revive_hits;
    uint32_t target_revive_needed;
    float progress;
    int32_t game_party_list_shown;
    int32_t game_party_prompt_shown;
    int32_t game_party_supplies_shown;
    int32_t has_spectated_name;
    char spectated_name[40];
} qmcoop_party_view;

typedef struct qmcoop_compass_marker {
    char name[20];
    uint32_t member;
    float place[2];
    float extent;
    int32_t flag;
    char member_key[40];
    int32_t state;
    float revive_share;
} qmcoop_compass_marker;

typedef struct qmcoop_compass_stain {
    int32_t present;
    float place[2];
    float extent;
    int32_t flag;
} qmcoop_compass_stain;

typedef struct qmcoop_compass {
    float heading;
    int32_t count;
    qmcoop_compass_marker markers[4];
    qmcoop_compass_stain stain;
} qmcoop_compass;

typedef struct qmcoop_map_member {
    char name[20];
    char board_name[40];
    uint32_t map;
    int32_t has_position;
    float position[3];
    int32_t state;
} qmcoop_map_member;

typedef struct qmcoop_map_lamp {
    int32_t id;
    uint32_t map;
    float position[2];
    float third;
    int32_t lit;
    int32_t name;
} qmcoop_map_lamp;

typedef struct qmcoop_map {
    int32_t open;
    uint32_t map;
    int32_t area_name;
    int32_t has_mark_a;
    float mark_a[3];
    int32_t has_mark_b;
    float mark_b;
    int32_t travel_check;
    int32_t member_count;
    qmcoop_map_member members[4];
    int32_t lamp_count;
    qmcoop_map_lamp lamps[80];
    int32_t area_count;
    uint32_t areas[24];
    /* The player's own bloodstain: its map, x, y (height), z and echoes. */
    int32_t has_stain;
    uint32_t stain_map;
    float stain[3];
    int32_t echoes;
} qmcoop_map;

typedef struct qmcoop_lobby_entry {
    char name[40];
    char member[40];
    int32_t state;
    int32_t extra;
    int32_t kind;
    int32_t same_team;
    char team_leader[40];
    uint32_t team_size;
    int32_t team_flag;
    int32_t team_bit;
} qmcoop_lobby_entry;

typedef struct qmcoop_lobby_world {
    char id[40];
    char name[64];
    char last_played[32];
    uint32_t value;
    char created[32];
    char characters[160];
    int32_t in_use_elsewhere;
} qmcoop_lobby_world;

typedef struct qmcoop_open_team {
    char leader_name[40];
    char team[40];
    uint32_t members;
    int32_t hunting;
    int32_t asked;
    int32_t open;
} qmcoop_open_team;

typedef struct qmcoop_lobby {
    int32_t shown;
    int32_t in_team;
    int32_t i_lead;
    int32_t team_flag_a;
    int32_t team_member_count;
    int32_t online_count;
    int32_t invite_count;
    qmcoop_lobby_entry team_members[5];
    qmcoop_lobby_entry online[16];
    qmcoop_lobby_entry invites[8];
    char notice[96];
    char own_member[40];
    int32_t team_menu_open;
    int32_t playing;
    int32_t playing_out;
    int32_t world_count;
    int32_t current_world; /* -1 when none */
    qmcoop_lobby_world worlds[16];
    char team_code[16];
    int32_t team_flag_b;
    int32_t host_rules[6];
    int32_t death_mode;
    int32_t friend_count;
    int32_t request_to_me_count;
    int32_t my_request_count;
    int32_t found_count;
    qmcoop_lobby_entry friends[32];
    qmcoop_lobby_entry requests_to_me[8];
    qmcoop_lobby_entry my_requests[8];
    qmcoop_lobby_entry found[20];
    char search_query[40];
    int32_t lobby_value;
    int32_t team_mode;
    int32_t lobby_flag;
    int32_t solo_flag;
    int32_t open_team_count;
    int32_t ask_count;
    qmcoop_open_team open_teams[12];
    qmcoop_lobby_entry asks[8];
    char team_id[40];
    /* The co-op server the sign-in reaches, "host:port" (QM_LARKNET_SERVER). */
    char server[72];
} qmcoop_lobby;

typedef struct qmcoop_ping {
    char label[40];
    int32_t mine;
    uint32_t map;
    float position[3];
    int32_t enemy;
    int32_t flags[2];
    float screen[2]; /* distance and bearing */
    /* The bearing's place on the compass strip in thousandths of the half
       strip, rounded: -1000 at the left end, 0 ahead, 1000 at the right end. */
    int32_t strip_position;
    int32_t on_strip; /* 0 when the bearing is beyond the strip's ends (pinned there) */
    int32_t has_spot;
    float spot[2];
    int32_t spot_flag;
    float spot_value;
    float fade;
} qmcoop_ping;

typedef struct qmcoop_pings {
    int32_t has_heading;
    float heading; /* 0 when absent */
    int32_t count;
    qmcoop_ping pings[4];
} qmcoop_pings;

typedef struct qmcoop_team_load_row {
    char name[40];
    uint32_t done;
    uint32_t total;
    uint32_t stage;
} qmcoop_team_load_row;

typedef struct qmcoop_team_load {
    int32_t count;
    qmcoop_team_load_row rows[5];
} qmcoop_team_load;

typedef struct qmcoop_invasion {
    int32_t kind; /* 1, else 2 */
    uint32_t first;
    uint32_t second;
    int32_t value;
    char name[40];
} qmcoop_invasion;

typedef struct qmcoop_team_travel {
    int32_t kind;
    int32_t lamp;
    int32_t lamp_name; /* -1 for lamp 2102962 */
    char name[40];
    float time_value;
    int32_t flag;
    int32_t answer;
} qmcoop_team_travel;

typedef struct qmcoop_rot {
    int32_t count;
    int32_t values[5];
} qmcoop_rot;

/* A ping area as the map art gives it: the same layout as the co-op layer's. */
typedef struct qmcoop_ping_area {
    uint32_t area;
    float min_x;
    float max_x;
    float min_z;
    float max_z;
    float origin_x;
    float origin_z;
} qmcoop_ping_area;

/* One explored cell of the map screen: an 8 x 8 square of world units. */
typedef struct qmcoop_map_cell {
    int16_t x;
    int16_t z;
} qmcoop_map_cell;

/* Co-op entries. The pad entries are declared with the pad code
   (runtime/pad/coop_pad.h). */
void qmcoop_set_free_camera(int32_t allowed);
int32_t qmcoop_free_camera_toggle(void);
int32_t qmcoop_free_camera_on(void);
int32_t qmcoop_cutscene_vote(uint32_t* want, uint32_t* watching);
void qmcoop_set_team_pings(int32_t on);
/* A ping on the map screen: the area under (x, y) on the map, at the height. */
int32_t qmcoop_ping_map(const qmcoop_ping_area* areas, int32_t count, uint32_t map, float x, float y, float height);
void qmcoop_map_travel(int32_t lamp);
/* Copies at most max explored cells of the map in order; how many. */
int32_t qmcoop_map_explored(uint32_t map, qmcoop_map_cell* cells, int32_t max);
void qmcoop_portrait_model(const uint8_t* pixels, int32_t width, int32_t height);
int32_t qmcoop_portrait_offscreen_wanted(void);
int32_t qmcoop_portrait_version(int32_t slot);
int32_t qmcoop_team_screen(void);
/* While true the audio output keeps the game silent. */
int32_t qmcoop_sound_held(void);
/* 0 closed, 1 opened from the game's menu, 2 from the port's. */
void qmcoop_team_menu(int32_t state);
int32_t qmcoop_team_world_list_asked(void);
void qmcoop_team_join_hunt(const char* hint);
/* Nonzero asks to invade, 0 cancels. */
void qmcoop_invade(int32_t on);
void qmcoop_team_allow_invaders(int32_t allow);
int32_t qmcoop_team_choose(int32_t choice);
void qmcoop_lobby_request(int32_t kind, const char* text);
int32_t qmcoop_team_travel_answer(int32_t yes);
void qmcoop_discord_answer(const char* user, int32_t accept);
void qmcoop_set_hud_shift(float x, float y);
/* out = the ping's label with the distance (when has_distance) or the text. */
void qmcoop_ping_label(const qmcoop_ping* ping, int32_t has_distance, float distance, const char* text, char* out,
                       uint64_t size);
/* out = min x, min y, max x, max y of the label box placed around the anchor. */
void qmcoop_ping_label_place(float x, float y, float radius, float width, float height, const float* boxes,
                             int32_t box_count, float gap, float* out);
int32_t qmcoop_game_file(const char* name, char* out, uint64_t size);
void qmcoop_map_menu(int32_t state);
int32_t qmcoop_map_screen(void);
int32_t qmcoop_member_portrait(const char* member, uint8_t* pixels, uint64_t size, uint32_t* version);
int32_t qmcoop_portrait_slot(int32_t slot, uint8_t* pixels, uint64_t size, uint32_t* version);
float qmcoop_revive_share(uint32_t hits, uint32_t needed);
int32_t qmcoop_map_area_name_id(uint32_t map);
int32_t qmcoop_discord_asks(qmcoop_lobby_entry* out, uint32_t max);

/* A save edit: the world is sent again. */
void qmcoop_note_save_edit(void);
/* Every trophy the game unlocks (the runtime's trophy unlock calls it). */
void qmcoop_trophy_unlocked(int32_t trophy);

/* View records. */
int32_t qmcoop_party_panel(qmcoop_party_view* view);
int32_t qmcoop_compass_view(qmcoop_compass* view);
int32_t qmcoop_map_view(qmcoop_map* view, int32_t showing);
int32_t qmcoop_lobby_view(qmcoop_lobby* view);
int32_t qmcoop_team_load_view(qmcoop_team_load* view);
int32_t qmcoop_invasion_view(qmcoop_invasion* view);
int32_t qmcoop_team_travel_view(qmcoop_team_travel* view);
int32_t qmcoop_rot_view(qmcoop_rot* view);
int32_t qmcoop_pings_view(qmcoop_pings* view);

#ifdef __cplusplus
} // extern "C"

namespace Libraries::Np::NpTrophy {
/// The co-op layer's trophy observer (replacing any earlier one).
void SetTrophyUnlockObserver(void (*observer)(int32_t trophy));
/// Calls the observer, if one is set.
void NotifyTrophyUnlocked(int32_t trophy);
/// Awards a trophy that the party earned.
int32_t UnlockTrophyFromParty(int32_t trophy);
} // namespace Libraries::Np::NpTrophy

static_assert(sizeof(qmcoop_party_member) == 52);
static_assert(sizeof(qmcoop_ping_area) == 28);
static_assert(sizeof(qmcoop_map_cell) == 4);
static_assert(sizeof(qmcoop_ping) == 112);
static_assert(offsetof(qmcoop_pings, pings) == 12);
static_assert(sizeof(qmcoop_lobby_entry) == 148);
static_assert(sizeof(qmcoop_lobby_world) == 336);
static_assert(sizeof(qmcoop_open_team) == 96);
static_assert(offsetof(qmcoop_lobby_entry, team_leader) == 96);
static_assert(offsetof(qmcoop_party_view, revive_target) == 212);
#endif
