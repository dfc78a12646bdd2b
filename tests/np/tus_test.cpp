// NpTus through its records: title contexts and requests and their ids, the
// asynchronous jobs with wait and poll, the argument checks in their order,
// the game's buffers left alone and the small storage status record.

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/core/libraries/np/np_tus.h"
#include "runtime/binding/hle_symbols.h"

namespace {
namespace tus_test {

namespace Tus = Libraries::Np::NpTus;
using Libraries::Np::OrbisNpId;

// Checks the library through the addresses it registers, the way a game binds them, and not by
// calling the functions directly. FirstRecord registers the library once, Bound turns a name into
// its NID and then into an address, and Entries keeps the typed pointers that Api shares between
// tests. Contexts live in one table for the whole process, so each test has to delete what it
// creates: the context test expects all 32 ids to be free and numbered from 1. The fixture
// supplies one context and its first request to tests that need no more.
struct PublishedRow {
    const char* nid;
    const char* name;
    const char* library;
};

// The console's published NIDs in registration order: the compatibility
// library first, then all entries under libSceNpTus.
constexpr PublishedRow kPublished[] = {
    {"sRVb2Cf0GHg", "sceNpTssCreateNpTitleCtx", "libSceNpTusCompat"},
    {"cRVmNrJDbG8", "sceNpTusAddAndGetVariable", "libSceNpTusCompat"},
    {"Q2UmHdK04c8", "sceNpTusAddAndGetVariableAsync", "libSceNpTusCompat"},
    {"ukr6FBSrkJw", "sceNpTusAddAndGetVariableVUser", "libSceNpTusCompat"},
    {"lliK9T6ylJg", "sceNpTusAddAndGetVariableVUserAsync", "libSceNpTusCompat"},
    {"BIkMmUfNKWM", "sceNpTusCreateNpTitleCtx", "libSceNpTusCompat"},
    {"0DT5bP6YzBo", "sceNpTusDeleteMultiSlotData", "libSceNpTusCompat"},
    {"OCozl1ZtxRY", "sceNpTusDeleteMultiSlotDataAsync", "libSceNpTusCompat"},
    {"mYhbiRtkE1Y", "sceNpTusDeleteMultiSlotVariable", "libSceNpTusCompat"},
    {"0nDVqcYECoM", "sceNpTusDeleteMultiSlotVariableAsync", "libSceNpTusCompat"},
    {"XOzszO4ONWU", "sceNpTusGetData", "libSceNpTusCompat"},
    {"uHtKS5V1T5k", "sceNpTusGetDataAsync", "libSceNpTusCompat"},
    {"GQHCksS7aLs", "sceNpTusGetDataVUser", "libSceNpTusCompat"},
    {"5R6kI-8f+Hk", "sceNpTusGetDataVUserAsync", "libSceNpTusCompat"},
    {"DXigwIBTjWE", "sceNpTusGetFriendsDataStatus", "libSceNpTusCompat"},
    {"LUwvy0MOSqw", "sceNpTusGetFriendsDataStatusAsync", "libSceNpTusCompat"},
    {"cy+pAALkHp8", "sceNpTusGetFriendsVariable", "libSceNpTusCompat"},
    {"YFYWOwYI6DY", "sceNpTusGetFriendsVariableAsync", "libSceNpTusCompat"},
    {"pgcNwFHoOL4", "sceNpTusGetMultiSlotDataStatus", "libSceNpTusCompat"},
    {"Qyek420uZmM", "sceNpTusGetMultiSlotDataStatusAsync", "libSceNpTusCompat"},
    {"NGCeFUl5ckM", "sceNpTusGetMultiSlotDataStatusVUser", "libSceNpTusCompat"},
    {"bHWFSg6jvXc", "sceNpTusGetMultiSlotDataStatusVUserAsync", "libSceNpTusCompat"},
    {"F+eQlfcka98", "sceNpTusGetMultiSlotVariable", "libSceNpTusCompat"},
    {"bcPB2rnhQqo", "sceNpTusGetMultiSlotVariableAsync", "libSceNpTusCompat"},
    {"uFxVYJEkcmc", "sceNpTusGetMultiSlotVariableVUser", "libSceNpTusCompat"},
    {"qp-rTrq1klk", "sceNpTusGetMultiSlotVariableVUserAsync", "libSceNpTusCompat"},
    {"NvHjFkx2rnU", "sceNpTusGetMultiUserDataStatus", "libSceNpTusCompat"},
    {"0zkr0T+NYvI", "sceNpTusGetMultiUserDataStatusAsync", "libSceNpTusCompat"},
    {"xwJIlK0bHgA", "sceNpTusGetMultiUserDataStatusVUser", "libSceNpTusCompat"},
    {"I5dlIKkHNkQ", "sceNpTusGetMultiUserDataStatusVUserAsync", "libSceNpTusCompat"},
    {"6G9+4eIb+cY", "sceNpTusGetMultiUserVariable", "libSceNpTusCompat"},
    {"YRje5yEXS0U", "sceNpTusGetMultiUserVariableAsync", "libSceNpTusCompat"},
    {"zB0vaHTzA6g", "sceNpTusGetMultiUserVariableVUser", "libSceNpTusCompat"},
    {"xZXQuNSTC6o", "sceNpTusGetMultiUserVariableVUserAsync", "libSceNpTusCompat"},
    {"4NrufkNCkiE", "sceNpTusSetData", "libSceNpTusCompat"},
    {"G68xdfQuiyU", "sceNpTusSetDataAsync", "libSceNpTusCompat"},
    {"+RhzSuuXwxo", "sceNpTusSetDataVUser", "libSceNpTusCompat"},
    {"E4BCVfx-YfM", "sceNpTusSetDataVUserAsync", "libSceNpTusCompat"},
    {"c6aYoa47YgI", "sceNpTusSetMultiSlotVariable", "libSceNpTusCompat"},
    {"5J9GGMludxY", "sceNpTusSetMultiSlotVariableAsync", "libSceNpTusCompat"},
    {"ukC55HsotJ4", "sceNpTusTryAndSetVariable", "libSceNpTusCompat"},
    {"xQfR51i4kck", "sceNpTusTryAndSetVariableAsync", "libSceNpTusCompat"},
    {"ZbitD262GhY", "sceNpTusTryAndSetVariableVUser", "libSceNpTusCompat"},
    {"trZ6QGW6jHs", "sceNpTusTryAndSetVariableVUserAsync", "libSceNpTusCompat"},
    {"sRVb2Cf0GHg", "sceNpTssCreateNpTitleCtx", "libSceNpTus"},
    {"lBtrk+7lk14", "sceNpTssCreateNpTitleCtxA", "libSceNpTus"},
    {"-SUR+UoLS6c", "sceNpTssGetData", "libSceNpTus"},
    {"DS2yu3Sjj1o", "sceNpTssGetDataAsync", "libSceNpTus"},
    {"lL+Z3zCKNTs", "sceNpTssGetSmallStorage", "libSceNpTus"},
    {"f2Pe4LGS2II", "sceNpTssGetSmallStorageAsync", "libSceNpTus"},
    {"IVSbAEOxJ6I", "sceNpTssGetStorage", "libSceNpTus"},
    {"k5NZIzggbuk", "sceNpTssGetStorageAsync", "libSceNpTus"},
    {"2eq1bMwgZYo", "sceNpTusAbortRequest", "libSceNpTus"},
    {"cRVmNrJDbG8", "sceNpTusAddAndGetVariable", "libSceNpTus"},
    {"wPFah4-5Xec", "sceNpTusAddAndGetVariableA", "libSceNpTus"},
    {"2dB427dT3Iw", "sceNpTusAddAndGetVariableAAsync", "libSceNpTus"},
    {"Q2UmHdK04c8", "sceNpTusAddAndGetVariableAsync", "libSceNpTus"},
    {"Nt1runsPVJc", "sceNpTusAddAndGetVariableAVUser", "libSceNpTus"},
    {"GjlEgLCh4DY", "sceNpTusAddAndGetVariableAVUserAsync", "libSceNpTus"},
    {"EPeq43CQKxY", "sceNpTusAddAndGetVariableForCrossSave", "libSceNpTus"},
    {"mXZi1D2xwZE", "sceNpTusAddAndGetVariableForCrossSaveAsync", "libSceNpTus"},
    {"4VLlu7EIjzk", "sceNpTusAddAndGetVariableForCrossSaveVUser", "libSceNpTus"},
    {"6Lu9geO5TiA", "sceNpTusAddAndGetVariableForCrossSaveVUserAsync", "libSceNpTus"},
    {"ukr6FBSrkJw", "sceNpTusAddAndGetVariableVUser", "libSceNpTus"},
    {"lliK9T6ylJg", "sceNpTusAddAndGetVariableVUserAsync", "libSceNpTus"},
    {"wjNhItL2wzg", "sceNpTusChangeModeForOtherSaveDataOwners", "libSceNpTus"},
    {"BIkMmUfNKWM", "sceNpTusCreateNpTitleCtx", "libSceNpTus"},
    {"1n-dGukBgnY", "sceNpTusCreateNpTitleCtxA", "libSceNpTus"},
    {"3bh2aBvvmvM", "sceNpTusCreateRequest", "libSceNpTus"},
    {"hhy8+oecGac", "sceNpTusCreateTitleCtx", "libSceNpTus"},
    {"0DT5bP6YzBo", "sceNpTusDeleteMultiSlotData", "libSceNpTus"},
    {"iXzUOM9sXU0", "sceNpTusDeleteMultiSlotDataA", "libSceNpTus"},
    {"6-+Yqc-NppQ", "sceNpTusDeleteMultiSlotDataAAsync", "libSceNpTus"},
    {"OCozl1ZtxRY", "sceNpTusDeleteMultiSlotDataAsync", "libSceNpTus"},
    {"xutwCvsydkk", "sceNpTusDeleteMultiSlotDataVUser", "libSceNpTus"},
    {"zDeH4tr+0cQ", "sceNpTusDeleteMultiSlotDataVUserAsync", "libSceNpTus"},
    {"mYhbiRtkE1Y", "sceNpTusDeleteMultiSlotVariable", "libSceNpTus"},
    {"pwnE9Oa1uF8", "sceNpTusDeleteMultiSlotVariableA", "libSceNpTus"},
    {"NQIw7tzo0Ow", "sceNpTusDeleteMultiSlotVariableAAsync", "libSceNpTus"},
    {"0nDVqcYECoM", "sceNpTusDeleteMultiSlotVariableAsync", "libSceNpTus"},
    {"o02Mtf8G6V0", "sceNpTusDeleteMultiSlotVariableVUser", "libSceNpTus"},
    {"WCzd3cxhubo", "sceNpTusDeleteMultiSlotVariableVUserAsync", "libSceNpTus"},
    {"H3uq7x0sZOI", "sceNpTusDeleteNpTitleCtx", "libSceNpTus"},
    {"CcIH40dYS88", "sceNpTusDeleteRequest", "libSceNpTus"},
    {"XOzszO4ONWU", "sceNpTusGetData", "libSceNpTus"},
    {"yWEHUFkY1qI", "sceNpTusGetDataA", "libSceNpTus"},
    {"xzG8mG9YlKY", "sceNpTusGetDataAAsync", "libSceNpTus"},
    {"uHtKS5V1T5k", "sceNpTusGetDataAsync", "libSceNpTus"},
    {"iaH+Sxlw32k", "sceNpTusGetDataAVUser", "libSceNpTus"},
    {"uoFvgzwawAY", "sceNpTusGetDataAVUserAsync", "libSceNpTus"},
    {"1TE3OvH61qo", "sceNpTusGetDataForCrossSave", "libSceNpTus"},
    {"CFPx3eyaT34", "sceNpTusGetDataForCrossSaveAsync", "libSceNpTus"},
    {"-LxFGYCJwww", "sceNpTusGetDataForCrossSaveVUser", "libSceNpTus"},
    {"B7rBR0CoYLI", "sceNpTusGetDataForCrossSaveVUserAsync", "libSceNpTus"},
    {"GQHCksS7aLs", "sceNpTusGetDataVUser", "libSceNpTus"},
    {"5R6kI-8f+Hk", "sceNpTusGetDataVUserAsync", "libSceNpTus"},
    {"DXigwIBTjWE", "sceNpTusGetFriendsDataStatus", "libSceNpTus"},
    {"yixh7HDKWfk", "sceNpTusGetFriendsDataStatusA", "libSceNpTus"},
    {"OheijxY5RYE", "sceNpTusGetFriendsDataStatusAAsync", "libSceNpTus"},
    {"LUwvy0MOSqw", "sceNpTusGetFriendsDataStatusAsync", "libSceNpTus"},
    {"TDoqRD+CE+M", "sceNpTusGetFriendsDataStatusForCrossSave", "libSceNpTus"},
    {"68B6XDgSANk", "sceNpTusGetFriendsDataStatusForCrossSaveAsync", "libSceNpTus"},
    {"cy+pAALkHp8", "sceNpTusGetFriendsVariable", "libSceNpTus"},
    {"C8TY-UnQoXg", "sceNpTusGetFriendsVariableA", "libSceNpTus"},
    {"wrImtTqUSGM", "sceNpTusGetFriendsVariableAAsync", "libSceNpTus"},
    {"YFYWOwYI6DY", "sceNpTusGetFriendsVariableAsync", "libSceNpTus"},
    {"mD6s8HtMdpk", "sceNpTusGetFriendsVariableForCrossSave", "libSceNpTus"},
    {"FabW3QpY3gQ", "sceNpTusGetFriendsVariableForCrossSaveAsync", "libSceNpTus"},
    {"pgcNwFHoOL4", "sceNpTusGetMultiSlotDataStatus", "libSceNpTus"},
    {"833Y2TnyonE", "sceNpTusGetMultiSlotDataStatusA", "libSceNpTus"},
    {"7uLPqiNvNLc", "sceNpTusGetMultiSlotDataStatusAAsync", "libSceNpTus"},
    {"Qyek420uZmM", "sceNpTusGetMultiSlotDataStatusAsync", "libSceNpTus"},
    {"azmjx3jBAZA", "sceNpTusGetMultiSlotDataStatusAVUser", "libSceNpTus"},
    {"668Ij9MYKEU", "sceNpTusGetMultiSlotDataStatusAVUserAsync", "libSceNpTus"},
    {"DgpRToHWN40", "sceNpTusGetMultiSlotDataStatusForCrossSave", "libSceNpTus"},
    {"LQ6CoHcp+ug", "sceNpTusGetMultiSlotDataStatusForCrossSaveAsync", "libSceNpTus"},
    {"KBfBmtxCdmI", "sceNpTusGetMultiSlotDataStatusForCrossSaveVUser", "libSceNpTus"},
    {"4UF2uu2eDCo", "sceNpTusGetMultiSlotDataStatusForCrossSaveVUserAsync", "libSceNpTus"},
    {"NGCeFUl5ckM", "sceNpTusGetMultiSlotDataStatusVUser", "libSceNpTus"},
    {"bHWFSg6jvXc", "sceNpTusGetMultiSlotDataStatusVUserAsync", "libSceNpTus"},
    {"F+eQlfcka98", "sceNpTusGetMultiSlotVariable", "libSceNpTus"},
    {"GDXlRTxgd+M", "sceNpTusGetMultiSlotVariableA", "libSceNpTus"},
    {"2BnPSY1Oxd8", "sceNpTusGetMultiSlotVariableAAsync", "libSceNpTus"},
    {"bcPB2rnhQqo", "sceNpTusGetMultiSlotVariableAsync", "libSceNpTus"},
    {"AsziNQ9X2uk", "sceNpTusGetMultiSlotVariableAVUser", "libSceNpTus"},
    {"y-DJK+d+leg", "sceNpTusGetMultiSlotVariableAVUserAsync", "libSceNpTus"},
    {"m9XZnxw9AmE", "sceNpTusGetMultiSlotVariableForCrossSave", "libSceNpTus"},
    {"DFlBYT+Lm2I", "sceNpTusGetMultiSlotVariableForCrossSaveAsync", "libSceNpTus"},
    {"wTuuw4-6HI8", "sceNpTusGetMultiSlotVariableForCrossSaveVUser", "libSceNpTus"},
    {"DPcu0qWsd7Q", "sceNpTusGetMultiSlotVariableForCrossSaveVUserAsync", "libSceNpTus"},
    {"uFxVYJEkcmc", "sceNpTusGetMultiSlotVariableVUser", "libSceNpTus"},
    {"qp-rTrq1klk", "sceNpTusGetMultiSlotVariableVUserAsync", "libSceNpTus"},
    {"NvHjFkx2rnU", "sceNpTusGetMultiUserDataStatus", "libSceNpTus"},
    {"lxNDPDnWfMc", "sceNpTusGetMultiUserDataStatusA", "libSceNpTus"},
    {"kt+k6jegYZ8", "sceNpTusGetMultiUserDataStatusAAsync", "libSceNpTus"},
    {"0zkr0T+NYvI", "sceNpTusGetMultiUserDataStatusAsync", "libSceNpTus"},
    {"fJU2TZId210", "sceNpTusGetMultiUserDataStatusAVUser", "libSceNpTus"},
    {"WBh3zfrjS38", "sceNpTusGetMultiUserDataStatusAVUserAsync", "libSceNpTus"},
    {"cVeBif6zdZ4", "sceNpTusGetMultiUserDataStatusForCrossSave", "libSceNpTus"},
    {"lq0Anwhj0wY", "sceNpTusGetMultiUserDataStatusForCrossSaveAsync", "libSceNpTus"},
    {"w-c7U0MW2KY", "sceNpTusGetMultiUserDataStatusForCrossSaveVUser", "libSceNpTus"},
    {"H6sQJ99usfE", "sceNpTusGetMultiUserDataStatusForCrossSaveVUserAsync", "libSceNpTus"},
    {"xwJIlK0bHgA", "sceNpTusGetMultiUserDataStatusVUser", "libSceNpTus"},
    {"I5dlIKkHNkQ", "sceNpTusGetMultiUserDataStatusVUserAsync", "libSceNpTus"},
    {"6G9+4eIb+cY", "sceNpTusGetMultiUserVariable", "libSceNpTus"},
    {"Gjixv5hqRVY", "sceNpTusGetMultiUserVariableA", "libSceNpTus"},
    {"eGunerNP9n0", "sceNpTusGetMultiUserVariableAAsync", "libSceNpTus"},
    {"YRje5yEXS0U", "sceNpTusGetMultiUserVariableAsync", "libSceNpTus"},
    {"fVvocpq4mG4", "sceNpTusGetMultiUserVariableAVUser", "libSceNpTus"},
    {"V8ZA3hHrAbw", "sceNpTusGetMultiUserVariableAVUserAsync", "libSceNpTus"},
    {"Q5uQeScvTPE", "sceNpTusGetMultiUserVariableForCrossSave", "libSceNpTus"},
    {"oZ8DMeTU-50", "sceNpTusGetMultiUserVariableForCrossSaveAsync", "libSceNpTus"},
    {"Djuj2+1VNL0", "sceNpTusGetMultiUserVariableForCrossSaveVUser", "libSceNpTus"},
    {"82RP7itI-zI", "sceNpTusGetMultiUserVariableForCrossSaveVUserAsync", "libSceNpTus"},
    {"zB0vaHTzA6g", "sceNpTusGetMultiUserVariableVUser", "libSceNpTus"},
    {"xZXQuNSTC6o", "sceNpTusGetMultiUserVariableVUserAsync", "libSceNpTus"},
    {"t7b6dmpQNiI", "sceNpTusPollAsync", "libSceNpTus"},
    {"4NrufkNCkiE", "sceNpTusSetData", "libSceNpTus"},
    {"VzxN3tOouj8", "sceNpTusSetDataA", "libSceNpTus"},
    {"4u58d6g6uwU", "sceNpTusSetDataAAsync", "libSceNpTus"},
    {"G68xdfQuiyU", "sceNpTusSetDataAsync", "libSceNpTus"},
    {"kbWqOt3QjKU", "sceNpTusSetDataAVUser", "libSceNpTus"},
    {"Fmx4tapJGzo", "sceNpTusSetDataAVUserAsync", "libSceNpTus"},
    {"+RhzSuuXwxo", "sceNpTusSetDataVUser", "libSceNpTus"},
    {"E4BCVfx-YfM", "sceNpTusSetDataVUserAsync", "libSceNpTus"},
    {"c6aYoa47YgI", "sceNpTusSetMultiSlotVariable", "libSceNpTus"},
    {"cf-WMA0jYCc", "sceNpTusSetMultiSlotVariableA", "libSceNpTus"},
    {"ypMObSwfcns", "sceNpTusSetMultiSlotVariableAAsync", "libSceNpTus"},
    {"5J9GGMludxY", "sceNpTusSetMultiSlotVariableAsync", "libSceNpTus"},
    {"1Cz0hTJFyh4", "sceNpTusSetMultiSlotVariableVUser", "libSceNpTus"},
    {"CJAxTxQdwHM", "sceNpTusSetMultiSlotVariableVUserAsync", "libSceNpTus"},
    {"6GKDdRCFx8c", "sceNpTusSetThreadParam", "libSceNpTus"},
    {"KMlHj+tgfdQ", "sceNpTusSetTimeout", "libSceNpTus"},
    {"ukC55HsotJ4", "sceNpTusTryAndSetVariable", "libSceNpTus"},
    {"0up4MP1wNtc", "sceNpTusTryAndSetVariableA", "libSceNpTus"},
    {"bGTjTkHPHTE", "sceNpTusTryAndSetVariableAAsync", "libSceNpTus"},
    {"xQfR51i4kck", "sceNpTusTryAndSetVariableAsync", "libSceNpTus"},
    {"oGIcxlUabSA", "sceNpTusTryAndSetVariableAVUser", "libSceNpTus"},
    {"uf77muc5Bog", "sceNpTusTryAndSetVariableAVUserAsync", "libSceNpTus"},
    {"MGvSJEHwyL8", "sceNpTusTryAndSetVariableForCrossSave", "libSceNpTus"},
    {"JKGYZ2F1yT8", "sceNpTusTryAndSetVariableForCrossSaveAsync", "libSceNpTus"},
    {"fcCwKpi4CbU", "sceNpTusTryAndSetVariableForCrossSaveVUser", "libSceNpTus"},
    {"CjVIpztpTNc", "sceNpTusTryAndSetVariableForCrossSaveVUserAsync", "libSceNpTus"},
    {"ZbitD262GhY", "sceNpTusTryAndSetVariableVUser", "libSceNpTus"},
    {"trZ6QGW6jHs", "sceNpTusTryAndSetVariableVUserAsync", "libSceNpTus"},
    {"hYPJFWzFPjA", "sceNpTusWaitAsync", "libSceNpTus"},
};

/// Index of the first record; registered once per program.
std::uint32_t FirstRecord() {
    // The initialiser of a function-local static runs once, however many callers there are, so the
    // registration test can compare the growth of the symbol table with the length of kPublished.
    static const std::uint32_t first = [] {
        // Read before RegisterLib, since the count at that moment is the index the next record
        // will get. Records registered earlier by other code therefore do not shift the
        // comparison.
        const std::uint32_t index = Core::Loader::SymbolCount();
        Core::Loader::SymbolsResolver resolver;
        Tus::RegisterLib(&resolver);
        return index;
    }();
    return first;
}

/// The entry the game binds for a name, through its published NID.
template <typename F>
F* Bound(const char* name) {
    // The symbols must be registered before FindSymbol can find them, whichever test runs first.
    FirstRecord();
    // A name listed under both libraries matches its compatibility row first. That makes no
    // difference to the lookup, because both rows carry the same NID, and the NID alone is passed
    // on.
    for (const PublishedRow& row : kPublished) {
        if (std::strcmp(row.name, name) == 0) {
            const std::uint64_t address = Core::Loader::FindSymbol(row.nid);
            // A missing symbol is recorded as a failure but does not stop here, so the caller then
            // receives a null pointer.
            EXPECT_NE(address, 0u) << name;
            return reinterpret_cast<F*>(address);
        }
    }
    // Reached when the name is not in kPublished, for example after a spelling slip in a test. An
    // entry has to be in the table before it can be bound.
    ADD_FAILURE() << "no published NID for " << name;
    return nullptr;
}

// Lets the tests write error codes in their usual hexadecimal form while the entries return signed
// values. 0x8055070E becomes -2141911282, so an error is negative and a check such as ctx_ >= 1
// rejects it.
constexpr std::int32_t Code(std::uint32_t value) {
    return static_cast<std::int32_t>(value);
}

// The answer for a context or request id that names nothing live, whether it is out of range, was
// not created or has already been deleted.
constexpr std::int32_t kInvalidId = Code(0x8055070E);

// Six characters are copied without a terminator; the value initialisation of id leaves zero bytes
// after them.
OrbisNpId UserNpId() {
    OrbisNpId id{};
    std::memcpy(id.handle.data, "hunter", 6);
    return id;
}

/// Entries as the game reaches them, by their published NIDs.
#define QM_TUS_TEST_ENTRY(name) decltype(&Tus::name) name = Bound<decltype(Tus::name)>(#name)
// Each member takes its type from the header's declaration and its value from Bound, with the
// macro turning the same token into the name to look up. Constructing the struct therefore
// registers the library and resolves every member. To call another entry in typed form, add a row
// here; its name must be in kPublished.
struct Entries {
    QM_TUS_TEST_ENTRY(sceNpTusCreateNpTitleCtx);
    QM_TUS_TEST_ENTRY(sceNpTusDeleteNpTitleCtx);
    QM_TUS_TEST_ENTRY(sceNpTusCreateRequest);
    QM_TUS_TEST_ENTRY(sceNpTusDeleteRequest);
    QM_TUS_TEST_ENTRY(sceNpTusWaitAsync);
    QM_TUS_TEST_ENTRY(sceNpTusPollAsync);
    QM_TUS_TEST_ENTRY(sceNpTusGetData);
    QM_TUS_TEST_ENTRY(sceNpTusGetDataAsync);
    QM_TUS_TEST_ENTRY(sceNpTusGetDataAAsync);
    QM_TUS_TEST_ENTRY(sceNpTusSetData);
    QM_TUS_TEST_ENTRY(sceNpTusSetMultiSlotVariableAsync);
    QM_TUS_TEST_ENTRY(sceNpTusGetMultiSlotDataStatusAAsync);
    QM_TUS_TEST_ENTRY(sceNpTssGetData);
    QM_TUS_TEST_ENTRY(sceNpTssGetDataAsync);
};
#undef QM_TUS_TEST_ENTRY

// Built on first use, which happens inside a running test, so a failed lookup is reported against
// that test. Later callers share the same pointers.
const Entries& Api() {
    static const Entries entries;
    return entries;
}

/// A fresh title context for one case, deleted at its end.
class TusContext : public ::testing::Test {
protected:
    // A fresh context numbers its requests from 1, so the first id must equal PackReqId(ctx_, 1);
    // for context 1 that is 0x10001. If an assertion fails here, GoogleTest skips the test body
    // but still runs TearDown.
    void SetUp() override {
        const OrbisNpId id = UserNpId();
        ctx_ = Api().sceNpTusCreateNpTitleCtx(7, &id);
        ASSERT_GE(ctx_, 1);
        req_ = Api().sceNpTusCreateRequest(ctx_);
        ASSERT_EQ(req_, Tus::PackReqId(ctx_, 1));
    }
    // Deleting the context also drops its requests, so tests may leave req_ alive. The check also
    // fails if a test has already deleted ctx_ itself.
    void TearDown() override { EXPECT_EQ(Api().sceNpTusDeleteNpTitleCtx(ctx_), 0); }
    std::int32_t ctx_ = 0;
    // The first request of ctx_. A test that deletes it must create another before going on.
    std::int32_t req_ = 0;
};


TEST(TusRegistration, TheRecordsAreThePublishedNidsInOrder) {
    const std::uint32_t first = FirstRecord();
    // Fatal on purpose: the loop below indexes both the symbol table and kPublished, so their
    // lengths have to agree first.
    ASSERT_EQ(Core::Loader::SymbolCount() - first, std::size(kPublished));
    // Pins the table itself, so that dropping a row together with its registration does not go
    // unnoticed.
    ASSERT_EQ(std::size(kPublished), 186u);
    // Compares position by position, so order counts as well as content. Rows 0 and 44 hold the
    // same NID and name and differ in their library, which is why the library is compared too.
    for (std::uint32_t i = 0; i < 186; ++i) {
        const Core::Loader::SymbolRecord record = Core::Loader::SymbolAt(first + i);
        EXPECT_EQ(record.nid, kPublished[i].nid) << kPublished[i].name;
        EXPECT_EQ(record.library, kPublished[i].library) << kPublished[i].name;
        // Both libraries belong to one module, so this value is the same for compatibility rows
        // and the others.
        EXPECT_EQ(record.module, "libSceNpTus");
    }
}

// Walks the context table from empty to full and back to empty. It needs all 32 slots free at the
// start, and the deletions at its end restore that for the tests that follow.
TEST(TusContexts, ThirtyTwoContextsAndTheirIdsReused) {
    const Entries& api = Api();
    const OrbisNpId id = UserNpId();
    std::vector<std::int32_t> ids;
    // All ids are collected before any is compared, so one wrong id does not stop the table from
    // being filled for the checks below.
    for (int i = 0; i < 32; ++i) ids.push_back(api.sceNpTusCreateNpTitleCtx(1, &id));
    for (int i = 0; i < 32; ++i) EXPECT_EQ(ids[i], i + 1);
    // The 33rd context is refused with the code for a full table.
    EXPECT_EQ(api.sceNpTusCreateNpTitleCtx(1, &id), Code(0x80550706));
    // With the table full, 5 becomes the one free id, so the next create has to return it.
    EXPECT_EQ(api.sceNpTusDeleteNpTitleCtx(5), 0);
    EXPECT_EQ(api.sceNpTusCreateNpTitleCtx(1, &id), 5);
    // The null NP id is tested before the label.
    EXPECT_EQ(api.sceNpTusCreateNpTitleCtx(0xFFFFFFFFu, nullptr), Code(0x8055070C));
    // The table is full again here, which means the null id above was also refused ahead of the
    // full table. Freeing context 1 makes room, so that the next refusal can come from the label
    // 0xFFFFFFFF and not from a lack of slots.
    EXPECT_EQ(api.sceNpTusDeleteNpTitleCtx(1), 0);
    EXPECT_EQ(api.sceNpTusCreateNpTitleCtx(0xFFFFFFFFu, &id), Code(0x80550704));
    // Requests: from 0x10001, 32 per context.
    EXPECT_EQ(api.sceNpTusCreateNpTitleCtx(1, &id), 1);
    // The context sits above the low 16 bits and the request number below, so context 1 yields
    // 0x10001 for i = 0 up to 0x10020 for i = 31.
    for (int i = 0; i < 32; ++i) EXPECT_EQ(api.sceNpTusCreateRequest(1), 0x10001 + i);
    // The 33rd request gets the same code as the 33rd context.
    EXPECT_EQ(api.sceNpTusCreateRequest(1), Code(0x80550706));
    // Valid contexts run from 1 to 32; 0 and 33 are the neighbours just outside that range.
    for (std::int32_t bad : {0, 33, -1}) EXPECT_EQ(api.sceNpTusCreateRequest(bad), kInvalidId) << bad;
    // Deleting the context forgets its requests; the next one starts again.
    EXPECT_EQ(api.sceNpTusDeleteNpTitleCtx(1), 0);
    // Covers all 32 requests made above. Their context is gone, so each id must now be unknown
    // although none of them was deleted by itself.
    for (std::int32_t req = 0x10001; req <= 0x10020; ++req) {
        EXPECT_EQ(api.sceNpTusDeleteRequest(req), kInvalidId);
    }
    // The new context reuses id 1 but inherits nothing from the old one: its first request is
    // 0x10001 again.
    EXPECT_EQ(api.sceNpTusCreateNpTitleCtx(1, &id), 1);
    EXPECT_EQ(api.sceNpTusCreateRequest(1), 0x10001);
    // Context 1 still owns a request at this point, and deleting it succeeds all the same.
    for (std::int32_t ctx = 1; ctx <= 32; ++ctx) EXPECT_EQ(api.sceNpTusDeleteNpTitleCtx(ctx), 0);
    // Here 1 is within the range but already deleted, and it gets the same answer as the ids
    // outside the range.
    for (std::int32_t bad : {0, 33, 1, -3}) EXPECT_EQ(api.sceNpTusDeleteNpTitleCtx(bad), kInvalidId) << bad;
}

TEST_F(TusContext, RefusedRequestIdsAreRefusedEverywhere) {
    const Entries& api = Api();
    std::int32_t result = 0;
    // Request numbers 0 and 33 lie just outside 1 to 32, and context 33 is one past the last.
    // 0x80010001 is 0x10001 with the sign bit set, so a lookup that ignored that bit could take it
    // for a live request. The last id is well formed, but SetUp created request 1 and no second
    // one.
    const std::int32_t bad_ids[] = {Tus::PackReqId(ctx_, 0), Tus::PackReqId(ctx_, 33), Tus::PackReqId(33, 1),
                                    -1, Code(0x80010001), Tus::PackReqId(ctx_, 2)};
    for (std::int32_t id : bad_ids) {
        EXPECT_EQ(api.sceNpTusWaitAsync(id, &result), kInvalidId) << id;
        EXPECT_EQ(api.sceNpTusPollAsync(id, &result), kInvalidId) << id;
        // The null pointers and zero sizes are no cause for refusal: the next test passes the same
        // arguments with a live request and gets 0. The id is therefore what is being rejected
        // here.
        EXPECT_EQ(api.sceNpTusGetDataAsync(id, nullptr, 0, nullptr, 0, nullptr, 0, nullptr), kInvalidId) << id;
        EXPECT_EQ(api.sceNpTusGetData(id, nullptr, 0, nullptr, 0, nullptr, 0, nullptr), kInvalidId) << id;
        EXPECT_EQ(api.sceNpTssGetDataAsync(id, 0, nullptr, 0, nullptr, 0, nullptr), kInvalidId) << id;
        // Deletion follows the same rule, so a wrong id is reported and not silently accepted.
        EXPECT_EQ(api.sceNpTusDeleteRequest(id), kInvalidId) << id;
    }
}

// Follows one request through its states: no job, job started, result collected, no job again.
// Wait and poll both answer 1 when there is nothing to collect and 0 when they hand over a result.
TEST_F(TusContext, WaitAndPollCollectAJobOnce) {
    const Entries& api = Api();
    // Starts at a value the job does not return, so finding 0 later proves that the result was
    // written.
    std::int32_t result = 5;
    // Waiting without a job also logs an error, so stderr is captured around this one call.
    // GetCapturedStderr ends the capture.
    testing::internal::CaptureStderr();
    EXPECT_EQ(api.sceNpTusWaitAsync(req_, &result), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("<Error>"), std::string::npos);
    EXPECT_EQ(api.sceNpTusGetDataAsync(req_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(api.sceNpTusWaitAsync(req_, nullptr), 0);  // the job stays to be collected
    // This wait passes a place for the result and so collects the job; the same call repeated
    // below finds nothing and answers 1.
    EXPECT_EQ(api.sceNpTusWaitAsync(req_, &result), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(api.sceNpTusWaitAsync(req_, &result), 1);
    // Poll: 1 until the job's result is there, then 0 with it.
    EXPECT_EQ(api.sceNpTusGetDataAsync(req_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr), 0);
    // Set back to 5, because the wait above left 0 here and a poll that wrote nothing would
    // otherwise pass.
    result = 5;
    // Starting at 1 gets the loop going. Poll also answers 1 for a request without a job, so the
    // loop ends only because a job was started just above; without that call it would spin
    // forever.
    std::int32_t polled = 1;
    while (polled == 1) polled = api.sceNpTusPollAsync(req_, &result);
    EXPECT_EQ(polled, 0);
    EXPECT_EQ(result, 0);
    // Collecting through poll uses up the job just as wait does.
    EXPECT_EQ(api.sceNpTusPollAsync(req_, &result), 1);
}

TEST_F(TusContext, ReadsLeaveTheGamesBuffersAndWritesDeliverNothing) {
    const Entries& api = Api();
    // Two different fill bytes, neither of them zero, make a cleared buffer show up as well as an
    // overwritten one. The copies taken below are what the buffers must still equal after the
    // read.
    std::vector<unsigned char> status(528, 0xA5);
    std::vector<unsigned char> data(64, 0x3C);
    const std::vector<unsigned char> status_before = status;
    const std::vector<unsigned char> data_before = data;
    const OrbisNpId id = UserNpId();
    // The first bytes 1, 2, 3 differ from the 0x3C fill, so data handed back by the read would be
    // noticed.
    const unsigned char written[64] = {1, 2, 3};
    EXPECT_EQ(api.sceNpTusSetData(req_, &id, 3, 64, 64, written, nullptr, 0, nullptr, 0, nullptr), 0);
    // The read reports success for the same user and the same number 3 that were just written, yet
    // it delivers neither status nor data.
    EXPECT_EQ(api.sceNpTusGetData(req_, &id, 3, status.data(), status.size(), data.data(), data.size(), nullptr), 0);
    EXPECT_EQ(status, status_before);
    EXPECT_EQ(data, data_before);
    std::int32_t result = 0;
    // The synchronous calls leave no job behind on the request, so there is nothing to wait for.
    EXPECT_EQ(api.sceNpTusWaitAsync(req_, &result), 1);
}

TEST_F(TusContext, SmallStorageStatusClearsOnlyItsTwoFields) {
    const Entries& api = Api();
    unsigned char status[24];
    // Filling with 0xFF makes each byte that gets zeroed visible, and equally each byte that is
    // left alone.
    std::memset(status, 0xFF, sizeof(status));
    EXPECT_EQ(api.sceNpTssGetData(req_, 3, reinterpret_cast<Tus::OrbisNpTssDataStatus*>(status), 24, nullptr, 0,
                                  nullptr),
              0);
    for (int i = 0; i < 24; ++i) {
        // Bytes 8 to 11 and 16 to 23 must become zero, 12 bytes in all. Bytes 0 to 7 and 12 to 15
        // must keep 0xFF, so clearing the whole 24-byte record would fail here.
        const bool cleared = (i >= 8 && i < 12) || i >= 16;
        EXPECT_EQ(status[i], cleared ? 0x00 : 0xFF) << "byte " << i;
    }
}

// Order is tested by giving a call two faults at once: the code that comes back tells which check
// ran first. Most refused rows use a request id that does not exist, so any answer other than
// kInvalidId shows that the argument was checked before the id was looked up.
TEST_F(TusContext, ArgumentChecksInTheirOrder) {
    const Entries& api = Api();
    // Backed by 32 bytes, so the rows that claim a status size of 32 still describe real memory.
    // It is allocated as unsigned char and has to be released as that type.
    auto* status = reinterpret_cast<Tus::OrbisNpTssDataStatus*>(new unsigned char[32]());
    // The accepted option starts with 32 and the refused one with 24; the remaining members are
    // null in both.
    Tus::OrbisNpTssGetDataOptParam option{32, nullptr, nullptr, nullptr};
    Tus::OrbisNpTssGetDataOptParam bad_option{24, nullptr, nullptr, nullptr};
    // Request 9 of a live context: well formed, but not created, because SetUp makes just request
    // 1.
    const std::int32_t unused = Tus::PackReqId(ctx_, 9);
    struct TssCase {
        const char* what;
        std::int32_t req;
        std::int32_t slot;
        Tus::OrbisNpTssDataStatus* status;
        std::uint64_t status_size;
        const Tus::OrbisNpTssGetDataOptParam* option;
        std::int32_t expected;
    };
    // In the second row for the unused id, slot 99 would give 0x80550704, so 0x80550714 shows that
    // sizes are checked before the slot. With a null status the size 99 is not looked at, and the
    // call gets as far as the unknown id. Slots 0 and 15 are accepted while -1 and 16 are refused,
    // which fixes the range.
    const TssCase tss[] = {
        {"slot 16", req_, 16, status, 24, nullptr, Code(0x80550704)},
        {"slot -1", req_, -1, status, 24, nullptr, Code(0x80550704)},
        {"status size 32 before the id", unused, 3, status, 32, nullptr, Code(0x80550714)},
        {"option size before status", unused, 99, status, 32, &bad_option, Code(0x80550714)},
        {"null status, any size", unused, 3, nullptr, 99, nullptr, kInvalidId},
        {"good option", req_, 15, status, 24, &option, 0},
        {"slot 0", req_, 0, nullptr, 0, nullptr, 0},
    };
    for (const TssCase& c : tss) {
        // The last two rows both start a job on req_ without a wait between them. That is allowed:
        // the later start first waits for the earlier job.
        EXPECT_EQ(api.sceNpTssGetDataAsync(c.req, c.slot, c.status, c.status_size, nullptr, 0, c.option), c.expected)
            << c.what;
    }
    std::int32_t result = 0;
    // Must come before the delete below, because a job started above was given status to write to.
    // Once this returns, both jobs are finished.
    EXPECT_EQ(api.sceNpTusWaitAsync(req_, &result), 0);
    delete[] reinterpret_cast<unsigned char*>(status);

    // One element more than the limit of 64, so the row with 65 entries passes buffers that are
    // really that long and can be refused for its count alone.
    std::vector<std::int32_t> slots(65, 1);
    std::vector<std::int64_t> variables(65, 0);
    std::vector<unsigned char> statuses(65 * 528);
    // Each row drives two calls. The set call takes no byte size, so the two expectations part
    // where the size is the fault.
    struct MultiCase {
        const char* what;
        std::int32_t req;
        std::int32_t len;
        std::uint64_t size;
        bool negative_slot;
        std::int32_t set_expected;
        std::int32_t status_expected;
    };
    // The size has to be the count times 528: 64 entries need 33792 bytes. For 3 entries that is
    // 1584, so 1000 is refused by the status call, while the set call goes on to the unknown id. A
    // count of 0 or 65 and a slot of -1 are refused ahead of the id in both calls.
    const MultiCase multi[] = {
        {"64", req_, 64, 64 * 528, false, 0, 0},
        {"65", unused, 65, 65 * 528, false, Code(0x80550718), Code(0x80550718)},
        {"0", unused, 0, 0, false, Code(0x80550704), Code(0x80550704)},
        {"3 with size 1000", unused, 3, 1000, false, kInvalidId, Code(0x80550714)},
        {"slot -1", unused, 2, 2 * 528, true, Code(0x80550704), Code(0x80550704)},
    };
    for (const MultiCase& c : multi) {
        slots[0] = 0;
        // Written anew for every row, so a negative slot does not carry over if rows are added or
        // reordered.
        slots[1] = c.negative_slot ? -1 : 1;
        EXPECT_EQ(api.sceNpTusSetMultiSlotVariableAsync(c.req, nullptr, slots.data(), variables.data(), c.len,
                                                        nullptr),
                  c.set_expected)
            << c.what;
        // For the row with 64 entries this starts a second job on req_ while the set job may still
        // be running, and it must succeed too.
        EXPECT_EQ(api.sceNpTusGetMultiSlotDataStatusAAsync(c.req, 1, slots.data(), statuses.data(), c.size, c.len,
                                                           nullptr),
                  c.status_expected)
            << c.what;
    }
    // A live request and a count of 1 leave the null slot array as the one fault.
    EXPECT_EQ(api.sceNpTusSetMultiSlotVariableAsync(req_, nullptr, nullptr, variables.data(), 1, nullptr),
              Code(0x8055070C));
    // The size 528 fits the count of 1, so here the null status array is what gets refused.
    EXPECT_EQ(api.sceNpTusGetMultiSlotDataStatusAAsync(req_, 1, slots.data(), nullptr, 528, 1, nullptr),
              Code(0x8055070C));
    // For this call a non-null option pointer is itself an error, whatever it points to, unlike
    // the small storage call above, which accepts a filled-in option.
    int option_word = 0;
    EXPECT_EQ(api.sceNpTusSetMultiSlotVariableAsync(req_, nullptr, slots.data(), variables.data(), 1, &option_word),
              Code(0x80550704));
    // 527 is one byte short of a status record. The single-slot call answers 0x80550704, not the
    // 0x80550714 that the multi-slot call gives for a wrong size.
    EXPECT_EQ(api.sceNpTusGetDataAAsync(req_, 1, 0, statuses.data(), 527, nullptr, 0, nullptr), Code(0x80550704));
    EXPECT_EQ(api.sceNpTusGetDataAAsync(req_, 1, -1, statuses.data(), 528, nullptr, 0, nullptr), Code(0x80550704));
    // With slot and size both valid, the unknown id is finally the reason for refusal.
    EXPECT_EQ(api.sceNpTusGetDataAAsync(unused, 1, 0, statuses.data(), 528, nullptr, 0, nullptr), kInvalidId);
}

TEST(TusStubs, StubsAnswerZeroAndWriteNothing) {
    const OrbisNpId id = UserNpId();
    // These two entries are bound with plain pointer parameters chosen by the test, so one byte
    // buffer can be passed for every argument.
    auto* add_and_get = Bound<std::int32_t(void*, void*, void*)>("sceNpTusAddAndGetVariable");
    auto* create_title_ctx = Bound<std::int32_t(void*, void*)>("sceNpTusCreateTitleCtx");
    unsigned char out[32];
    // A non-zero fill, so that a stub which cleared its output would be caught too.
    std::memset(out, 0x77, sizeof(out));
    // The capture spans both stub calls, and its text is read before any output is checked.
    testing::internal::CaptureStderr();
    EXPECT_EQ(add_and_get(out, out, out), 0);
    const std::int32_t ctx = create_title_ctx(out, out);
    const std::string err = testing::internal::GetCapturedStderr();
    // The log line must carry the entry's own name, which shows that the NID led to the intended
    // stub.
    EXPECT_NE(err.find("sceNpTusAddAndGetVariable: (STUBBED) called"), std::string::npos) << err;
    // Stops at the first changed byte, as one is enough to show that something was written.
    for (unsigned char b : out) ASSERT_EQ(b, 0x77);
    // 0 is no title context: requests on it are refused.
    EXPECT_EQ(ctx, 0);
    // A game that takes the stub's 0 for a context gets a clear refusal at its next step, since
    // contexts start at 1.
    EXPECT_EQ(Api().sceNpTusCreateRequest(ctx), kInvalidId);
    (void)id;
}

TEST_F(TusContext, DeletingARequestWaitsForItsJob) {
    // The small storage job writes the status on its own thread; once the
    // delete has returned, that write is done (and, under the thread
    // sanitizer, ordered before this thread's reads).
    const Entries& api = Api();
    // Repeated because a delete that returned too early would fail only when the job happened to
    // be slow.
    for (int round = 0; round < 50; ++round) {
        // Round 0 uses up the fixture's request and later rounds make their own. Each one is
        // deleted again, so 50 rounds stay within the limit of 32 requests per context.
        const std::int32_t req = round == 0 ? req_ : api.sceNpTusCreateRequest(ctx_);
        ASSERT_GT(req, 0);
        // Allocated per round and freed at its end, so the job must be finished with it by then; a
        // late write would land in freed memory.
        std::vector<unsigned char> status(24, 0xFF);
        ASSERT_EQ(api.sceNpTssGetDataAsync(req, 1, reinterpret_cast<Tus::OrbisNpTssDataStatus*>(status.data()), 24,
                                           nullptr, 0, nullptr),
                  0);
        // No wait or poll comes first, so the delete alone has to hold until the job is done.
        ASSERT_EQ(api.sceNpTusDeleteRequest(req), 0);
        // Bytes 8 and 20 lie in the two cleared ranges, 8 to 11 and 16 to 23; byte 0 lies outside
        // both and must keep its fill.
        ASSERT_EQ(status[8], 0) << round;
        ASSERT_EQ(status[20], 0) << round;
        ASSERT_EQ(status[0], 0xFF);
    }
    // A new job on a request waits for the one nobody collected.
    const std::int32_t req = api.sceNpTusCreateRequest(ctx_);
    // Separate buffers show which of the two jobs has written.
    std::vector<unsigned char> first(24, 0xFF);
    std::vector<unsigned char> second(24, 0xFF);
    ASSERT_EQ(api.sceNpTssGetDataAsync(req, 1, reinterpret_cast<Tus::OrbisNpTssDataStatus*>(first.data()), 24,
                                       nullptr, 0, nullptr),
              0);
    ASSERT_EQ(api.sceNpTssGetDataAsync(req, 1, reinterpret_cast<Tus::OrbisNpTssDataStatus*>(second.data()), 24,
                                       nullptr, 0, nullptr),
              0);
    // Read without a wait for the first job: the second start returned only after that job had
    // finished. The second buffer may still be in use at this point, so it is not read yet.
    EXPECT_EQ(first[8], 0);
    // Starts at 1 so that the 0 checked below must come from the wait.
    std::int32_t result = 1;
    EXPECT_EQ(api.sceNpTusWaitAsync(req, &result), 0);
    // The wait above has collected the second job, so its write to this buffer is complete.
    EXPECT_EQ(second[16], 0);
    EXPECT_EQ(result, 0);
}

} // namespace tus_test
} // namespace
