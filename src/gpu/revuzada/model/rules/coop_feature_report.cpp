/*
 * Keeps one result per feature name in the order first recorded and renders the list for reading.
 * On and Skipped both go through Set, so a later call for a name overrides the earlier one in
 * place. SkippedRequired joins the list with the feature table by name.
 */
#include "model/rules/coop_feature_report.h"

#include <algorithm>

#include <fmt/format.h>

#include "model/rules/coop_sites.h"

namespace Core::Quillmoor {

// The linear search keeps names unique, which the counts in Summary rely on.
void CoopFeatureReport::Set(std::string_view name, std::optional<std::string> reason) {
    const auto it = std::find_if(results_.begin(), results_.end(),
                                 [&](const Result& r) { return r.name == name; });
    if (it != results_.end()) {
        it->skipped = std::move(reason);
        return;
    }
    results_.push_back({std::string(name), std::move(reason)});
}

std::string CoopFeatureReport::Summary() const {
    const auto on = std::count_if(results_.begin(), results_.end(),
                                  [](const Result& r) { return !r.skipped; });
    std::string text = fmt::format("Co-op features: {}/{} on", on, results_.size());
    std::string skipped;
    for (const Result& r : results_) {
        if (r.skipped) {
            skipped += fmt::format("{}{} [{}]", skipped.empty() ? "" : ", ", r.name, *r.skipped);
        }
    }
    if (!skipped.empty()) {
        text += fmt::format(" (skipped: {})", skipped);
    }
    return text;
}

std::vector<std::string> CoopFeatureReport::SkippedRequired() const {
    std::vector<std::string> names;
    for (const Result& r : results_) {
        // The table is searched only for skipped results; a name it does not know gives null and
        // is not reported as required.
        const CoopFeature* feature = r.skipped ? FindCoopFeature(r.name) : nullptr;
        if (feature != nullptr && feature->required) {
            names.push_back(r.name);
        }
    }
    return names;
}

} // namespace Core::Quillmoor
