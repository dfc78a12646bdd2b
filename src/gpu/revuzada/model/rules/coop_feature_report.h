#pragma once

// Feature by feature, whether the co-op layer installed it or left it out and
// why. The install keeps one for the process; the game side adds to it when a
// feature turns out to be unavailable later. No lock: one thread records at a time.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Core::Quillmoor {

class CoopFeatureReport {
public:
    struct Result {
        std::string name;
        std::optional<std::string> skipped; ///< the reason it was left out; none when on

        bool operator==(const Result&) const = default;
    };

    /// Replaces the reason of an existing name (clears it for none), else appends.
    void Set(std::string_view name, std::optional<std::string> reason);
    void On(std::string_view name) { Set(name, std::nullopt); }
    void Skipped(std::string_view name, std::string reason) { Set(name, std::move(reason)); }

    /// "Co-op features: {on}/{all} on", then " (skipped: name [reason], ...)" when any is off.
    std::string Summary() const;
    /// Names of skipped results that the feature table marks as required, in list order.
    std::vector<std::string> SkippedRequired() const;

    const std::vector<Result>& Results() const { return results_; }

private:
    std::vector<Result> results_;
};

} // namespace Core::Quillmoor
