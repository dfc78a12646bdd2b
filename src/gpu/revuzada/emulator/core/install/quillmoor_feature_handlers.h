#pragma once

// The hook handlers of the optional co-op features: the party's session
// changes show none of the game's multiplayer notices, the game's state
// packets go out at the 60 FPS mode's rates, enemy hit points follow the
// enemies' owner, and big characters' deaths and the bullets are traced.
// Each runs on the game thread that reaches its site, with the site id and
// the register snapshot; every read or write of game memory is guarded.

#include <atomic>
#include <mutex>
#include <unordered_map>

#include "common/types.h"
#include "qmcoop/guest_hooks.h"

namespace Core::Quillmoor {

/// Last allowed send per key and the event-sync token buckets.
class SendPace {
public:
    struct Bucket {
        double tokens = 0.0;
        s64 last_refill_us = 0;
    };

    SendPace();
    /// Allowed when the key is new or at least 90% of the interval has passed
    /// since its last allowed send (which is then now).
    bool Allows(u64 key, s64 interval_us, s64 now_us);
    /// True when the event-sync send of the key is skipped: 60 a second, bursts of two.
    bool SkipsEventSync(u64 key, s64 now_us);
    /// Once 512 entries or more are held: forgets those older than 5 s.
    void Forget(s64 now_us);
    std::size_t Size() const { return last_.size() + buckets_.size(); }

private:
    std::unordered_map<u64, s64> last_;
    std::unordered_map<u64, Bucket> buckets_;
};

} // namespace Core::Quillmoor

namespace Core::Quillmoor::Coop {

extern std::mutex send_pace_mutex;
extern SendPace send_pace;
/// Set at install: every bullet is logged (the scripted play's switch).
extern std::atomic<bool> bullets_logged_each;

bool SendPaceAllows(u64 key, s64 interval_us);

bool SkipNetworkBanner(u64 site_id, const GuestRegisterSnapshot* regs);
bool SkipMemberLeftNotice(u64 site_id, const GuestRegisterSnapshot* regs);
void SkipSessionLostWindow(u64 site_id, GuestRegisterSnapshot* regs);
bool SkipSilentItemGet(u64 site_id, const GuestRegisterSnapshot* regs);
bool SkipLanCutError(u64 site_id, const GuestRegisterSnapshot* regs);
void MovePlayerNumberOn(u64 site_id, const GuestRegisterSnapshot* regs);
void PacePlayerState(u64 site_id, GuestRegisterSnapshot* regs);
void PaceSecondCounter(u64 site_id, GuestRegisterSnapshot* regs);
void PaceEnemyHpRound(u64 site_id, GuestRegisterSnapshot* regs);
bool PaceEventSync(u64 site_id, const GuestRegisterSnapshot* regs);
void TraceCharacterDeath(u64 site_id, GuestRegisterSnapshot* regs);
void TraceBullet(u64 site_id, const GuestRegisterSnapshot* regs);
void SetEnemyHpRoundState(u64 site_id, GuestRegisterSnapshot* regs);
void SetEnemyHpSendState(u64 site_id, GuestRegisterSnapshot* regs);
void RestoreEnemyHpSession(u64 site_id, GuestRegisterSnapshot* regs);
void ReceiveHpFromOwner(u64 site_id, GuestRegisterSnapshot* regs);
void SetEnemyHitState(u64 site_id, GuestRegisterSnapshot* regs);
void SendFullPositionPacket(u64 site_id, GuestRegisterSnapshot* regs);
bool HoldTitleLoad(u64 site_id, const GuestRegisterSnapshot* regs);
void NoteTitleMenu(u64 site_id, const GuestRegisterSnapshot* regs);

/// Bullets of this id seen so far.
u64 BulletsMade(int id);
/// The boss-fight bullet summary, at most every 30 s while a boss gauge is up.
void LogBossFightBullets();

/// The stand-ins the enemy HP handlers point the game at.
const u8* HostingStandIn();
const u8* GuestStandIn();
const u8* SessionLostStandIn();

} // namespace Core::Quillmoor::Coop
