#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/result.h"
#include "evidence/budget.h"
#include "evidence/external_tools.h"
#include "model/review.h"

namespace tallyport::evidence {

// Turns the named files and folders (folders walked recursively, symbolic links never
// followed) into the sources of one review, within one budget that also counts the
// sources and content bytes already staged for that review. All sources or none: the
// first failure ends the import. Each source's digest is taken of its content as made.
base::Result<std::vector<model::SourceInput>> import_evidence(
    const std::vector<std::filesystem::path>& paths, std::uint64_t existing_sources,
    std::uint64_t existing_content_bytes, const ExtractorOptions& tools = {});

// Refuses an input path that is a symbolic link (a trailing "/" does not make it one to
// follow), naming the link's target to name instead; a link is never read as evidence.
base::Status refuse_linked_input(const std::filesystem::path& path);

// Visits one path at `depth` below its input path. Files below it are named by their path
// with `base` (the input path's parent) removed from the front.
base::Status walk_evidence_path(const std::filesystem::path& path,
                                const std::filesystem::path& base, EvidenceBudget& budget,
                                unsigned depth, const ExtractorOptions& tools = {});

}  // namespace tallyport::evidence
