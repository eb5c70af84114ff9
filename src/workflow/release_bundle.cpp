/*
 * Turns a release and its run into eight content files and a manifest with their SHA-256 digests.
 * One generator, write_release_files, makes the texts and hands each to an output callback:
 * build_release_bundle collects them in a map, while write_release_archive compresses them into a
 * ZIP as they are made. The text passes through stacked sinks, so each digest is counted on the
 * way to memory or to the packer. The manifest has to come last, since it needs the finished
 * digests. Only build_release_bundle checks the approval itself; the other two rely on the caller
 * for that.
 */
#include "workflow/release_bundle.h"

#include <fmt/format.h>

#include "base/csv.h"
#include "base/digest.h"
#include "base/json/writer.h"
#include "base/mutex.h"
#include "base/zip.h"
#include "engine/defang.h"
#include "export/html_report.h"
#include "export/spreadsheet_cell.h"
#include "model/json_record.h"
#include "model/program_version.h"
#include "workflow/candidate.h"
#include "workflow/records/documents.h"
#include "workflow/validation.h"

namespace tallyport::workflow {
namespace {

using base::json::Value;

constexpr std::string_view kNotice =
    "<aside><strong>PRIVATE REVIEW REPORT</strong> — Contains analyst notes and source "
    "context. Public indicator feeds exclude this material. This package is prepared; "
    "downstream delivery and withdrawal are the caller's responsibility.</aside>";

// The left side of the comparison in a STIX pattern. Hash names with a hyphen carry their own
// quotes, as the pattern grammar asks. With no default case, a compiler can warn when a new kind
// lacks its path.
std::string_view stix_object_path(model::IndicatorKind kind) {
  switch (kind) {
    case model::IndicatorKind::ipv4:
      return "ipv4-addr:value";
    case model::IndicatorKind::ipv6:
      return "ipv6-addr:value";
    case model::IndicatorKind::domain:
      return "domain-name:value";
    case model::IndicatorKind::url:
      return "url:value";
    case model::IndicatorKind::email:
      return "email-addr:value";
    case model::IndicatorKind::md5:
      return "file:hashes.MD5";
    case model::IndicatorKind::sha1:
      return "file:hashes.'SHA-1'";
    case model::IndicatorKind::sha256:
      return "file:hashes.'SHA-256'";
    case model::IndicatorKind::sha512:
      return "file:hashes.'SHA-512'";
  }
  return "";
}

// Labels for the private report only. They differ from the JSON texts of ChangeKind:
// evidence_changed is stored as "evidence_changed" but shown as "EvidenceChanged".
std::string_view change_name(ChangeKind kind) {
  switch (kind) {
    case ChangeKind::new_indicator:
      return "New";
    case ChangeKind::unchanged:
      return "Unchanged";
    case ChangeKind::evidence_changed:
      return "EvidenceChanged";
    case ChangeKind::absent:
      return "Absent";
  }
  return "";
}

// Text put out to a sink in blocks.
class BlockOutput {
 public:
  explicit BlockOutput(base::json::Sink& sink) : sink_(sink) {}
  // Appends first and tests the size after, so a text is never split and a block can exceed 65,536
  // bytes: with 65,000 held, a put of 1,000 sends 66,000 in one write.
  base::Status put(std::string_view text) {
    buffer_.append(text);
    return buffer_.size() >= kBlock ? flush() : base::Status{};
  }
  // Nothing flushes on destruction, so whoever fills the buffer must end with this call or lose
  // the last partial block. The buffer is emptied even when the write fails; the text is not kept
  // for another try.
  base::Status flush() {
    base::Status written = buffer_.empty() ? base::Status{} : sink_.write(buffer_);
    buffer_.clear();
    return written;
  }

 private:
  static constexpr std::size_t kBlock = 1 << 16;
  base::json::Sink& sink_;
  std::string buffer_;
};

// A pretty JSON document and its final line feed.
template <typename Write>
base::Status write_pretty(base::json::Sink& sink, Write write) {
  model::JsonWriter w(sink, model::JsonWriter::Style::pretty);
  write(w);
  // The writer may still hold text, so it is flushed before the line feed goes straight to the
  // sink; otherwise the line feed could land ahead of the document's end.
  TP_TRY_STATUS(w.flush());
  return sink.write("\n");
}

base::Status write_lifecycle_section(const WorkflowRun& run, const Release& release,
                                     BlockOutput& out) {
  using export_::escape_html;
  TP_TRY_STATUS(out.put(fmt::format(
      "<h2>Release lifecycle</h2><p>Evaluation time: {}. {} active; {} additions; {} updates; {} "
      "removals.</p><table><thead><tr><th>Indicator</th><th>Valid until</th><th>Change</th></tr>"
      "</thead><tbody>",
      escape_html(run.as_of), release.indicators.size(), release.delta.added.size(),
      release.delta.updated.size(), release.delta.removed.size())));
  // Built once so that each row below finds its change by key instead of scanning the list. The
  // keys are views into run.changes, which outlives the map. If an id came twice, emplace would
  // keep the first.
  std::map<std::string_view, ChangeKind> changes;
  for (const auto& change : run.changes) changes.emplace(change.indicator_id, change.kind);
  // Rows cover every indicator of the review, not just the released ones, so the table can be
  // longer than the active count above it. An indicator without a lifecycle or a change gets an
  // empty cell.
  for (const auto& indicator : run.review.indicators) {
    auto lifecycle = run.lifecycle.find(indicator.id);
    auto change = changes.find(indicator.id);
    TP_TRY_STATUS(out.put(fmt::format(
        "<tr><td><code>{}</code></td><td>{}</td><td>{}</td></tr>",
        escape_html(engine::defang_value(indicator.value, indicator.kind)),
        escape_html(lifecycle == run.lifecycle.end() ? "" : lifecycle->second.valid_until),
        change == changes.end() ? "" : escape_html(change_name(change->second)))));
  }
  return out.put("</tbody></table>");
}

// The review's report with the notice before its first heading and the lifecycle section
// before its end, put out as the report is made: its text is never held whole.
base::Status write_private_review(const WorkflowRun& run, const Release& release,
                                  base::json::Sink& sink) {
  BlockOutput out(sink);
  // The report and both insertions share one buffer, which keeps them in the order they are made.
  // Writing an insertion to the sink directly would put it ahead of report text still waiting in
  // the buffer.
  TP_TRY_STATUS(
      export_::write_html_report(run.review, run.workflow.profile.export_settings, false,
                                 [&out](std::string_view text) { return out.put(text); },
                                 {[&out] { return out.put(kNotice); },
                                  [&] { return write_lifecycle_section(run, release, out); }}));
  return out.flush();
}

base::Status write_stix_bundle(const WorkflowRun& run, const Release& release,
                               base::json::Sink& sink) {
  // Parsed before anything is written, so a run id that is not a UUID leaves the sink untouched.
  // The bundle takes its id from the run rather than a random one, which keeps repeated output
  // identical.
  auto run_uuid = parse_uuid(run.id);
  if (!run_uuid) return std::move(run_uuid).error().context("Run ID must be a UUID");
  // The keys of every object in byte order.
  return write_pretty(sink, [&](model::JsonWriter& w) {
    // The order comes from the calls themselves, so a new key must be placed by hand: "labels",
    // for example, would go between "id" and "modified".
    w.begin_object();
    w.key("id");
    w.string("bundle--" + uuid_text(*run_uuid));
    w.key("objects");
    w.begin_array();
    for (const auto& indicator : release.indicators) {
      w.begin_object();
      w.key("created");
      w.string(indicator.created_at);
      w.key("id");
      w.string(indicator.stix_id);
      w.key("modified");
      w.string(indicator.modified_at);
      w.key("pattern");
      w.string(escape_stix_pattern_value(indicator));
      w.key("pattern_type");
      w.string("stix");
      w.key("pattern_version");
      w.string("2.1");
      w.key("spec_version");
      w.string("2.1");
      w.key("type");
      w.string("indicator");
      w.key("valid_from");
      w.string(indicator.valid_from);
      w.key("valid_until");
      w.string(indicator.valid_until);
      w.end_object();
    }
    w.end_array();
    w.key("type");
    w.string("bundle");
    w.end_object();
  });
}

base::Status write_indicators_csv(const std::vector<ReleasedIndicator>& indicators,
                                  bool spreadsheet, base::json::Sink& sink) {
  // Whole records at a time, so the bytes are those of one writer.
  constexpr std::size_t kRecords = 4096;
  base::CsvWriter csv;
  csv.record(std::array<std::string_view, 6>{"id", "type", "value", "valid_from", "valid_until",
                                             "stix_id"});
  for (std::size_t i = 0; i < indicators.size(); ++i) {
    const ReleasedIndicator& indicator = indicators[i];
    // The value cell is the only difference between the two CSV files. The local string must live
    // until the record call below, which receives a view of it.
    const std::string value =
        spreadsheet ? export_::spreadsheet_safe_cell(indicator.value) : indicator.value.str();
    csv.record(std::array<std::string_view, 6>{indicator.id, model::as_text(indicator.kind), value,
                                               indicator.valid_from, indicator.valid_until,
                                               indicator.stix_id});
    // Puts out the text and starts a new writer after every 4,096 indicators, which bounds what is
    // held. For 5,000 indicators the first write has the header and 4,096 records, the last one
    // the other 904.
    if ((i + 1) % kRecords == 0) {
      TP_TRY_STATUS(sink.write(csv.bytes()));
      csv = base::CsvWriter();
    }
  }
  // Also serves the short cases: with no indicators, this writes the header row alone.
  return sink.write(csv.bytes());
}

// "indicators.txt": one value a line.
base::Status write_values(const Release& release, base::json::Sink& sink) {
  BlockOutput out(sink);
  for (const auto& indicator : release.indicators) {
    TP_TRY_STATUS(out.put(indicator.value));
    TP_TRY_STATUS(out.put("\n"));
  }
  // With no indicators nothing reaches the sink, so the file is empty and its digest is that of
  // zero bytes.
  return out.flush();
}

// A sink that counts the SHA-256 of what passes through it.
class DigestingSink final : public base::json::Sink {
 public:
  explicit DigestingSink(base::json::Sink& to) : to_(to) {}
  base::Status write(std::string_view bytes) override {
    digest_.update(bytes);
    return to_.write(bytes);
  }
  // Ends the hash, so it is called once, after the last write.
  std::string finish_hex() { return digest_.finish_hex(); }

 private:
  base::json::Sink& to_;
  base::Sha256 digest_;
};

// Collects what is written.
class TextSink final : public base::json::Sink {
 public:
  // Keeps a reference, so the string must outlive the sink.
  explicit TextSink(std::string& out) : out_(out) {}
  base::Status write(std::string_view bytes) override {
    out_.append(bytes);
    return {};
  }

 private:
  std::string& out_;
};

// Compresses what is written into a ZIP member.
class PackingSink final : public base::json::Sink {
 public:
  // Finishing the member is left to the packer's owner, once the whole text has passed through.
  explicit PackingSink(base::ZipMemberPacker& packer) : packer_(packer) {}
  base::Status write(std::string_view bytes) override { return packer_.write(bytes); }

 private:
  base::ZipMemberPacker& packer_;
};

}  // namespace

std::string escape_stix_pattern_value(const ReleasedIndicator& indicator) {
  // Backslashes go first because escaping quotes adds new ones. The value a\b'c becomes a\\b\'c;
  // in the reverse order the quote would end up as \\', an escaped backslash followed by a quote
  // that closes the literal early.
  const std::string escaped = engine::replace_char_with_text(
      engine::replace_char_with_text(indicator.value, '\\', "\\\\"), '\'', "\\'");
  return fmt::format("[{} = '{}']", stix_object_path(indicator.kind), escaped);
}

std::string indicators_csv(const std::vector<ReleasedIndicator>& indicators, bool spreadsheet) {
  std::string out;
  // This sink's write always gives success, and the CSV writer fails only when its sink does, so
  // the status below can be dropped.
  TextSink sink(out);
  (void)write_indicators_csv(indicators, spreadsheet, sink);
  return out;
}

std::string json_value_to_pretty_bytes(const Value& value) {
  // The line feed matches write_pretty, so the manifest ends like the other JSON files.
  return base::json::to_pretty(value) + "\n";
}
std::string workflow_config_to_json_bytes(const WorkflowConfig& config) {
  // The manifest's workflow_digest is the hash of these bytes, so a change to this form changes
  // the digest of every workflow.
  return model::to_compact(config);
}

base::Result<std::string> release_archive(const ReleaseBundle& bundle) {
  std::vector<base::ZipMember> members;
  members.reserve(bundle.size());
  // The map yields the names in byte order, the same member order that write_release_archive has
  // to reach by holding files back.
  for (const auto& [name, bytes] : bundle) members.push_back({name, bytes});
  return base::write_zip(std::move(members), base::ZipDeflate::segmented);
}

base::Status write_release_files(const WorkflowRun& run, const Release& release,
                                 const ReleaseFileOutput& output, base::Executor* executor) {
  // The files are made on the executor, each adding its digest here.
  struct Digests {
    base::Mutex mutex;
    std::map<std::string, std::string> by_name GUARDED_BY(mutex);
  } digests;
  const auto file = [&](const std::string& name, const ReleaseFileText& text) {
    // Wraps the text so that its digest is counted while the output pulls it. The output must call
    // it, or the file would be missing from files_sha256. It refers to locals, so it must not be
    // kept after write_release_files returns.
    const ReleaseFileText digested = [&](base::json::Sink& sink) -> base::Status {
      DigestingSink digesting(sink);
      TP_TRY_STATUS(text(digesting));
      std::string digest = digesting.finish_hex();
      // Taken only once the file is complete, so files being made side by side do not wait for
      // each other. A text that failed has already returned and records no digest.
      const base::MutexLock lock(digests.mutex);
      digests.by_name[name] = std::move(digest);
      return base::Ok{};
    };
    return output(name, digested);
  };
  // In name order, then the manifest, which needs the digests of all the others: an archive
  // can take each member named before the manifest as it is made.
  const std::pair<std::string, ReleaseFileText> texts[] = {
      {"delta.json",
       [&](base::json::Sink& sink) {
         return write_pretty(sink,
                             [&](model::JsonWriter& w) { model::write_json(w, release.delta); });
       }},
      {"indicators.csv",
       [&](base::json::Sink& sink) {
         return write_indicators_csv(release.indicators, false, sink);
       }},
      {"indicators.json",
       [&](base::json::Sink& sink) {
         // The value form of the published feed: keys in byte order.
         return write_pretty(sink, [&](model::JsonWriter& w) {
           w.begin_object();
           w.key("indicators");
           w.begin_array();
           for (const auto& indicator : release.indicators) model::write_value_form(w, indicator);
           w.end_array();
           w.key("release_id");
           w.string(release.id);
           w.key("schema_version");
           w.u64(1);
           w.end_object();
         });
       }},
      {"indicators.spreadsheet.csv",
       [&](base::json::Sink& sink) {
         return write_indicators_csv(release.indicators, true, sink);
       }},
      {"indicators.stix.json",
       [&](base::json::Sink& sink) { return write_stix_bundle(run, release, sink); }},
      {"indicators.txt", [&](base::json::Sink& sink) { return write_values(release, sink); }},
      {"private-review.html",
       [&](base::json::Sink& sink) { return write_private_review(run, release, sink); }},
      {"release.json",
       [&](base::json::Sink& sink) {
         return write_pretty(sink, [&](model::JsonWriter& w) { model::write_json(w, release); });
       }},
  };
  if (executor == nullptr) {
    // Here the first failure ends the loop, and the files after it are not made.
    for (const auto& [name, text] : texts) TP_TRY_STATUS(file(name, text));
  } else {
    // One slot per file: each task writes only its own element, so the vector needs no lock.
    std::vector<base::Status> made(std::size(texts));
    base::TaskGroup group(*executor);
    for (std::size_t i = 0; i < std::size(texts); ++i) {
      // The index is copied because the loop moves on while tasks run. The rest can be captured by
      // reference, since the wait below comes before any of it goes out of scope.
      group.run([&, i] { made[i] = file(texts[i].first, texts[i].second); });
    }
    group.wait();
    // Read in array order, not in order of completion: if files 5 and 2 both fail, the error is
    // that of file 2, whichever ended first.
    for (auto& status : made) TP_TRY_STATUS(std::move(status));
  }

  Value files_sha256{Value::Object{}};
  {
    // The tasks are over by now, but by_name is declared GUARDED_BY this mutex, and thread safety
    // analysis expects the lock for reads as well.
    const base::MutexLock lock(digests.mutex);
    for (const auto& [name, digest] : digests.by_name) files_sha256.set(name, digest);
  }
  Value::Array sources;
  for (const auto& source : run.review.sources) {
    Value entry{Value::Object{}};
    entry.set("id", source.id);
    entry.set("sha256", source.sha256);
    sources.push_back(std::move(entry));
  }
  Value csv_formats{Value::Object{}};
  csv_formats.set("indicators.csv",
                  "Canonical machine feed: literal IOC values; use the spreadsheet file for human "
                  "spreadsheet review.");
  csv_formats.set("indicators.spreadsheet.csv",
                  "Human spreadsheet view: formula-like values receive an apostrophe prefix; do "
                  "not use as a machine IOC feed.");
  Value manifest{Value::Object{}};
  manifest.set("analysis_engine_version", kAnalysisVersion);
  manifest.set("as_of", run.as_of);
  manifest.set("candidate_digest", release.candidate_digest);
  manifest.set("client_id", run.workflow.policy.client_id);
  manifest.set("contains_raw_sources", false);
  manifest.set("csv_formats", std::move(csv_formats));
  manifest.set("delivery_status", "prepared");
  manifest.set("files_sha256", std::move(files_sha256));
  // Written by hand, as is csv_formats above: another private file or CSV added to the list of
  // texts needs its entry here too.
  manifest.set("private_files", Value(Value::Array{Value("private-review.html")}));
  manifest.set("release_digest", release.digest);
  manifest.set("release_id", release.id);
  manifest.set("schema_version", std::uint64_t{1});
  manifest.set("source_hashes", Value(std::move(sources)));
  manifest.set("tool", "tallyport");
  manifest.set("tool_version", model::kProgramVersion);
  manifest.set("withdrawal_contract",
               "Consume delta.json removals or reconcile against the complete active snapshot. "
               "STIX omission alone does not withdraw prior objects.");
  // Covers the whole configuration, so even a new name or a changed policy member gives another
  // digest.
  manifest.set("workflow_digest", base::sha256_hex(workflow_config_to_json_bytes(run.workflow)));
  manifest.set("workflow_id", run.workflow.id);
  // Goes to the output without the digesting wrapper: the manifest cannot contain its own digest,
  // and the collected ones have already been read.
  return output("manifest.json", [&](base::json::Sink& sink) {
    return sink.write(json_value_to_pretty_bytes(manifest));
  });
}

base::Result<ReleaseBundle> build_release_bundle(const WorkflowRun& run, const Release& release,
                                                 const RunChecks& checks) {
  TP_TRY_ASSIGN(const Release approved,
                check_candidate_approval(run, release.candidate_digest, checks));
  // The digest given to the check came from the release itself, so the whole record is compared. A
  // release with the right candidate_digest but, say, an altered valid_until is refused here.
  if (!(approved == release)) return base::Error("Release does not match this candidate");
  // The files are made on the executor, each into its own entry of the bundle.
  struct Files {
    base::Mutex mutex;
    ReleaseBundle by_name GUARDED_BY(mutex);
  } files;
  const ReleaseFileOutput collect = [&](const std::string& name, const ReleaseFileText& text) {
    std::string* bytes = nullptr;
    {
      const base::MutexLock lock(files.mutex);
      // Only the insertion needs the lock. Map entries stay in place while other threads insert,
      // so the pointer remains valid and each file fills its own string outside the lock. A
      // container that moves its elements would break this.
      bytes = &files.by_name[name];
    }
    TextSink sink(*bytes);
    return text(sink);
  };
  TP_TRY_STATUS(write_release_files(run, release, collect, &checks.executor()));
  const base::MutexLock lock(files.mutex);
  return std::move(files.by_name);
}

base::Result<std::string> write_release_archive(
    const WorkflowRun& run, const Release& release,
    const std::function<base::Status(std::string_view)>& output) {
  // The members are made in name order but for the manifest, made last, which lies amid them:
  // those named before it go into the archive as they are made, those after it are held
  // compressed until it is made.
  base::Sha256 digest;
  base::ZipArchiveWriter archive([&](std::string_view bytes) {
    // Sees the archive's bytes in the order they go out, so the digest is that of the complete
    // ZIP, not of the files in it.
    digest.update(bytes);
    return output(bytes);
  });
  static constexpr std::string_view kManifest = "manifest.json";
  std::vector<base::PackedZipMember> held;
  const ReleaseFileOutput pack = [&](const std::string& name,
                                     const ReleaseFileText& text) -> base::Status {
    base::ZipMemberPacker packer(name, base::ZipDeflate::segmented);
    PackingSink sink(packer);
    TP_TRY_STATUS(text(sink));
    TP_TRY_ASSIGN(base::PackedZipMember member, packer.finish());
    // The files arrive as delta.json, the five indicators files, private-review.html, release.json
    // and then the manifest. The two that sort after "manifest.json" wait here in compressed form;
    // the six before it go straight in.
    if (name > kManifest) {
      held.push_back(std::move(member));
      return base::Ok{};
    }
    TP_TRY_STATUS(archive.add(member));
    if (name != kManifest) return base::Ok{};
    // Reached once, after the manifest itself is added. The held members were made in name order,
    // so adding them as they stand completes the order. Each one's compressed bytes are released
    // as soon as they are in the archive.
    for (auto& after : held) {
      TP_TRY_STATUS(archive.add(after));
      after.packed = {};
    }
    held.clear();
    return base::Ok{};
  };
  // No executor is passed: the callback changes the archive and the held list without a lock, and
  // it depends on the files coming one at a time in order.
  TP_TRY_STATUS(write_release_files(run, release, pack));
  // Must come before the digest is finished, since closing a ZIP writes its central directory
  // through the same callback.
  TP_TRY_STATUS(archive.finish());
  return digest.finish_hex();
}

}  // namespace tallyport::workflow
