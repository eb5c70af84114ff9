/*
 * Checks source analysis from end to end: input limits, the order and line numbers of what is
 * found, warning lists, and the deep check that analyses a stored review again. The larger tests
 * build texts of half a megabyte or more, so that scanning is split over an executor's threads,
 * and compare the joined result with known line numbers or with a run on an executor without
 * workers. Generated addresses often encode a counter, which lets a test tell where a value came
 * from. Reviews from separate runs get one id before they are compared as compact text.
 */
#include "engine/analysis.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/digest.h"
#include "model/validation.h"
#include "support/test_executor.h"
#include "support/test_support.h"

namespace tallyport::engine {
namespace {

// Analyses here need a time but never look at it.
const base::FixedClock kClock({1740821400, 0});

using model::InputFormat;
using model::SourceInput;

// Builds a source that passes the hash check, because the digest is taken from the content before
// the content is moved away. The name comes from the id, so source "a" shows up in messages as
// 'a.txt'. Tests that need a stale digest or a long name alter the returned value.
SourceInput source(std::string id, std::string content, InputFormat format = InputFormat::text) {
  SourceInput s;
  s.id = std::move(id);
  s.name = s.id + ".txt";
  s.sha256 = base::sha256_hex(content);
  s.format = format;
  s.content = std::move(content);
  return s;
}

// Gives the error text of an analysis, or an empty string when it succeeds, so comparing with ""
// means that the input was accepted.
std::string analyse_error(std::vector<SourceInput> sources,
                          const model::Profile& profile = model::Profile{}) {
  auto r = analyse_sources(std::move(sources), profile, "t", nullptr, kClock,
                           tallyport::testing::test_executor());
  return r ? std::string() : r.error().to_string();
}

TEST(AnalysisTest, InputChecksInOrder) {
  model::Profile bad;
  bad.schema_version = 2;
  // With both an unsupported profile and no sources, the message about sources must not be the one
  // given: the profile is looked at first. The next line, with a default profile, does get it.
  EXPECT_NE(analyse_error({}, bad), "Import at least one source");
  EXPECT_EQ(analyse_error({}), "Import at least one source");
  std::vector<SourceInput> many;
  // Starts one past the limit with 201 empty sources, then drops one to show that exactly 200 pass
  // and that empty content is accepted.
  for (int i = 0; i < 201; ++i) many.push_back(source("s" + std::to_string(i), ""));
  EXPECT_EQ(analyse_error(many), "At most 200 sources are supported per review");
  many.pop_back();
  EXPECT_EQ(analyse_error(many), "");
  // 20971520 is 20 * 1024 * 1024, the limit itself, and passes. One more byte in a second source
  // fails, which shows that the limit is on the sum of the sources and not on a single one.
  EXPECT_EQ(analyse_error({source("a", std::string(20971520, 'x'))}), "");
  EXPECT_EQ(analyse_error({source("a", std::string(20971520, 'x')), source("b", "y")}),
            "Combined input exceeds 20 MiB limit");
  EXPECT_EQ(analyse_error({source(std::string(256, 'a'), "")}), "");
  EXPECT_EQ(analyse_error({source(std::string(257, 'a'), "")}),
            "Source IDs must be nonempty, unique, and at most 256 bytes");
  EXPECT_EQ(analyse_error({source("a", "x"), source("a", "y")}),
            "Source IDs must be nonempty, unique, and at most 256 bytes");
  auto long_name = source("a", "");
  long_name.name = std::string(4097, 'n');
  EXPECT_EQ(analyse_error({long_name}), "Source name exceeds 4,096 bytes");
  long_name.name = std::string(4096, 'n');
  EXPECT_EQ(analyse_error({long_name}), "");
  // The hash comparison is case-sensitive: the right digest in upper-case hex is refused. The
  // source ahead of it is valid, so the message also shows that the offending source is named by
  // its name and not by its id.
  auto upper = source("b", "x");
  for (auto& c : upper.sha256) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(analyse_error({source("a", "1.2.3.4"), upper}),
            "Source 'b.txt' hash does not match its content");
  // The explicit length of 3 keeps the NUL inside the string; built from the literal alone, it
  // would stop at "a".
  EXPECT_EQ(analyse_error({source("a", std::string("a\0b", 3))}),
            "Source 'a.txt' contains NUL bytes and appears to be binary");
}

TEST(AnalysisTest, LinesAndOrderOfIndicators) {
  auto r = analyse_sources(
      {source("a", "x 8.8.8.8\r\nevil.example.net 1.1.1.1\n\nlast\r"), source("b", "1.1.1.1")},
      model::Profile{}, "Title", nullptr, kClock, tallyport::testing::test_executor());
  ASSERT_OK(r);
  ASSERT_EQ(r->indicators.size(), 3u);
  EXPECT_EQ(r->indicators[0].value, "1.1.1.1");
  EXPECT_EQ(r->indicators[1].value, "8.8.8.8");
  EXPECT_EQ(r->indicators[2].value, "evil.example.net");
  ASSERT_EQ(r->indicators[0].observations.size(), 2u);
  EXPECT_EQ(r->indicators[0].observations[0].source_id, "a");
  EXPECT_EQ(r->indicators[0].observations[0].location.rfind("line 2", 0), 0u);
  EXPECT_EQ(r->indicators[0].observations[1].source_id, "b");
  EXPECT_EQ(r->engine_version, model::kEngineVersion);
  EXPECT_EQ(r->title, "Title");
  EXPECT_EQ(r->profile_hash, model::Profile{}.digest());
  for (const auto& i : r->indicators) {
    EXPECT_EQ(i.decision.state, model::DecisionState::needs_review);
    // A new decision's fingerprint can be recomputed from the indicator and the profile hash.
    // Tests that alter evidence rely on this to bring a review back into agreement with itself.
    EXPECT_EQ(i.decision.context_fingerprint, model::indicator_evidence_digest(i, r->profile_hash));
  }
  auto empty = analyse_sources({source("a", "")}, model::Profile{}, "t", nullptr, kClock,
                               tallyport::testing::test_executor());
  ASSERT_OK(empty);
  EXPECT_TRUE(empty->indicators.empty());
}

TEST(AnalysisTest, DeterministicAndDeepValidatable) {
  const std::string text =
      "Beacon to hxxps://bad[.]example[.]net/payload.exe from 10.0.0.5 and 203.0.113.9\n"
      "hash 44d88612fea8a8f36de82e1278abb02f user@printer.local fe80::1%eth0\n";
  auto first = analyse_sources({source("a", text)}, model::Profile{}, "t", nullptr, kClock,
                               tallyport::testing::test_executor());
  auto second = analyse_sources({source("a", text)}, model::Profile{}, "t", nullptr, kClock,
                                tallyport::testing::test_executor());
  ASSERT_OK(first);
  ASSERT_OK(second);
  // The id is levelled first so that the comparison covers the rest of the review.
  second->id = first->id;
  EXPECT_EQ(model::to_compact(*first), model::to_compact(*second));
  EXPECT_FALSE(first->indicators.empty());
  const EngineServices engine(kClock, tallyport::testing::test_executor());
  EXPECT_OK(model::validate_review(*first, true, engine));
  // Edited under its old digest: the stored review's check finds it, whatever the fresh
  // analysis of the edited text makes of it.
  auto edited = *first;
  edited.sources[0].content = edited.sources[0].content.str() + "9.9.9.9\n";
  EXPECT_EQ(tallyport::testing::ErrorText(model::validate_review(edited, true, engine)),
            "Source a.txt changed since its review; rescan it");
  auto changed = *first;
  changed.sources[0].content = changed.sources[0].content.str() + "9.9.9.9\n";
  changed.sources[0].sha256 = base::sha256_hex(changed.sources[0].content);
  for (auto& i : changed.indicators) {
    for (auto& o : i.observations) o.source_sha256 = changed.sources[0].sha256;
    i.decision.context_fingerprint = model::indicator_evidence_digest(i, changed.profile_hash);
  }
  EXPECT_EQ(tallyport::testing::ErrorText(model::validate_review(changed, true, engine)),
            "This engine extracts the IPv4 address 9.9.9.9 from the source a.txt, which the "
            "review does not hold; import its sources again into a case and run `case reuse` "
            "from this review to carry its decisions over.");
}

// The analysis a deep check compares with holds what the review's own holds, less the
// fingerprints and the observations' evidence digests, which the comparison does not read.
TEST(AnalysisTest, AnalysisToCompareLeavesOutOnlyDigests) {
  std::string text;
  for (int i = 0; text.size() < (700u << 10); ++i) {
    text += fmt::format("host{}.example.net 10.0.{}.{} host{}.example.net\n", i % 3000,
                        (i >> 8) & 255, i & 255, (i + 1) % 3000);
  }
  const std::vector<SourceInput> sources = {source("a", "one 203.0.113.9\n"), source("b", text)};
  const EngineServices engine(kClock, tallyport::testing::test_executor());
  auto review = engine.analyse_sources(sources, model::Profile{}, "t");
  auto compared = engine.analyse_sources_to_compare(sources, model::Profile{}, "t");
  ASSERT_OK(review);
  ASSERT_OK(compared);
  // Counts the observations whose evidence digest has the 64 characters of a SHA-256 in hex, then
  // blanks the digests and fingerprints. Equal counts prove that the full analysis had filled them
  // in, so the comparison below cannot pass merely because both sides were blank from the start.
  std::size_t observations = 0, digests = 0;
  for (auto& indicator : review->indicators) {
    EXPECT_FALSE(indicator.decision.context_fingerprint.empty());
    indicator.decision.context_fingerprint.clear();
    for (auto& o : indicator.observations) {
      ++observations;
      digests += o.decision_evidence_sha256.size() == 64;
      o.decision_evidence_sha256 = {};
    }
  }
  EXPECT_EQ(digests, observations);
  EXPECT_GT(observations, 3000u);
  compared->id = review->id;
  // EXPECT_TRUE on the equality keeps a failure short; EXPECT_EQ would print both reviews, source
  // texts included.
  EXPECT_TRUE(model::to_compact(*compared) == model::to_compact(*review));
  // Nor does it compare the sources' digests with their contents: the stored review's own
  // check has done so before the comparison.
  auto stale = sources;
  stale[0].sha256 = base::sha256_hex("other");
  EXPECT_EQ(tallyport::testing::ErrorText(engine.analyse_sources(stale, model::Profile{}, "t")),
            "Source 'a.txt' hash does not match its content");
  EXPECT_OK(engine.analyse_sources_to_compare(stale, model::Profile{}, "t"));
  // Nor does an analysis of sources just imported, whose digests were just taken.
  EXPECT_OK(engine.analyse_imported_sources(stale, model::Profile{}, "t"));
}

// Large texts are scanned in stretches at once; what they find must come out in line order,
// with line numbers counted across the cuts, as one scan from start to end finds it.
TEST(AnalysisTest, LargeTextsKeepLineOrderAcrossStretches) {
  constexpr int kLines = 40'000;
  const std::string odd_hex(33, 'a');
  std::string text;
  for (int i = 1; i <= kLines; ++i) {
    text +=
        fmt::format("seen 10.{}.{}.{} near shared.example.com", i >> 16, (i >> 8) & 255, i & 255);
    if (i % 997 == 0) text += " blob " + odd_hex;
    if (i % 1009 == 0) text += " see http://trail.example.org/x).";
    text += i % 3 == 0 ? "\r\n" : "\n";
  }
  ASSERT_GT(text.size(), 1u << 20);
  auto r = analyse_sources({source("a", text)}, model::Profile{}, "t", nullptr, kClock,
                           tallyport::testing::test_executor());
  ASSERT_OK(r);
  auto line_of = [](const std::string& location) {
    return std::stoi(location.substr(5, location.find(',') - 5));
  };
  int addresses = 0;
  for (const auto& indicator : r->indicators) {
    SCOPED_TRACE(indicator.value);
    if (indicator.value == "shared.example.com") {
      ASSERT_EQ(indicator.observations.size(), std::size_t{kLines});
      for (int i = 0; i < kLines; ++i) {
        ASSERT_EQ(line_of(indicator.observations[i].location), i + 1);
      }
    } else if (indicator.kind == model::IndicatorKind::ipv4) {
      ++addresses;
      ASSERT_EQ(indicator.observations.size(), 1u);
      const int line = line_of(indicator.observations[0].location);
      // Rebuilds the address from the reported line, so a line number that slipped at a cut would
      // show as a different address.
      EXPECT_EQ(indicator.value,
                fmt::format("10.{}.{}.{}", line >> 16, (line >> 8) & 255, line & 255));
    } else if (indicator.kind == model::IndicatorKind::url) {
      EXPECT_EQ(indicator.observations.size(), std::size_t{kLines / 1009});
      // Many occurrences of the URL lose their trailing ")." but the finding is recorded once for
      // the indicator, not once per observation or stretch.
      int punctuation = 0;
      for (const auto& f : indicator.findings) punctuation += f.code == "prose_punctuation";
      EXPECT_EQ(punctuation, 1);
    }
  }
  EXPECT_EQ(addresses, kLines);
  ASSERT_EQ(r->issues.size(), std::size_t{kLines / 997});
  for (std::size_t i = 0; i < r->issues.size(); ++i) {
    EXPECT_EQ(line_of(r->issues[i].location), static_cast<int>((i + 1) * 997));
  }
}

// A text whose lines hold the same number of commas is a table: a comma ends a URL there, in
// every stretch of a large one; in other text it stays part of the URL.
TEST(AnalysisTest, TextWrittenAsATableEndsUrlsAtItsSeparator) {
  const auto urls = [](std::string text) {
    auto r = analyse_sources({source("a", std::move(text))}, model::Profile{}, "t", nullptr, kClock,
                             tallyport::testing::test_executor());
    // The lambda returns a value, and ASSERT macros work only in functions returning void, so a
    // failure is recorded here and the guard below returns early with an empty list.
    EXPECT_OK(r);
    std::vector<std::string> out;
    if (!r) return out;
    for (const auto& indicator : r->indicators) {
      if (indicator.kind == model::IndicatorKind::url) out.push_back(indicator.value);
    }
    return out;
  };
  // Both filled lines hold two commas, and the blank line between them does not stop the text from
  // counting as a table. In the next sample the lines hold one and two commas, so the commas stay
  // in the URLs.
  EXPECT_EQ(urls("hxxp://a.example/ab/,2016-02-02 05:23:13,x\n\nhxxp://b.example/,2016-02-03,y\n"),
            (std::vector<std::string>{"http://a.example/ab/", "http://b.example/"}));
  EXPECT_EQ(urls("see hxxp://a.example/ab/,2016 here\nand hxxp://b.example/,c,d there\n"),
            (std::vector<std::string>{"http://a.example/ab/,2016", "http://b.example/,c,d"}));
  constexpr int kLines = 30'000;
  std::string table;
  for (int i = 0; i < kLines; ++i) table += fmt::format("hxxp://h.example/{},{},z\n", i, i);
  ASSERT_GT(table.size(), 1u << 19);
  const std::vector<std::string> found = urls(table);
  ASSERT_EQ(found.size(), std::size_t{kLines});
  for (const std::string& url : found) EXPECT_EQ(url.find(','), std::string::npos) << url;
}

// Several large texts, cut into as many stretches as the executor has threads, give the one
// review whatever the executor: without workers, with few or many, and with every worker busy.
TEST(AnalysisTest, AnyExecutorGivesTheSameReview) {
  std::vector<SourceInput> sources;
  for (int s = 0; s < 3; ++s) {
    std::string text;
    for (int i = 0; text.size() < (700u << 10); ++i) {
      text += fmt::format("{} host{}.example.net 10.{}.{}.{}\n", s, i % 5000, s, (i >> 8) & 255,
                          i & 255);
    }
    sources.push_back(source(fmt::format("s{}", s), text));
  }
  // The analysis has to finish with no workers and with all of them held, so it may not depend on
  // a worker becoming free. The holder is declared after the executors and is therefore destroyed
  // before them.
  base::Executor none(0), one(1), several(7), busy(3);
  const tallyport::testing::BusyWorkers held(busy);
  std::string expected;
  for (base::Executor* executor : {&none, &one, &several, &busy}) {
    auto r = analyse_sources(sources, model::Profile{}, "t", nullptr, kClock, *executor);
    ASSERT_OK(r);
    r->id = "fixed";
    const std::string text = model::to_compact(*r);
    if (expected.empty()) expected = text;
    EXPECT_TRUE(text == expected) << executor->workers() << " workers";
  }
  // The compact form has to be larger than the three source texts together, so the equality above
  // was checked on full reviews and not on trivial ones.
  EXPECT_GT(expected.size(), sources.size() * (700u << 10));
}

// A URL that loses prose punctuation only in a later stretch, or only in a later source than
// the one it was first seen in, or that is first seen in the last stretch, still carries the
// one finding.
TEST(AnalysisTest, ProsePunctuationFoundInAnyStretchIsKept) {
  constexpr int kLines = 40'000;
  std::string first, second, plain;
  for (int i = 0; i < kLines; ++i) {
    first += fmt::format("see http://trail.example.org/x {} \n", i);
    second += fmt::format("see http://trail.example.org/x. {}\n", i);
    plain += fmt::format("nothing to see on line {}\n", i);
  }
  ASSERT_GT(first.size(), 1u << 20);
  ASSERT_GT(plain.size(), 1u << 20);
  // In turn: the punctuation starts halfway through one source; it appears only in the second of
  // two large sources; a small source sees the URL clean before a large one does not; and the URL
  // occurs once, on the last line.
  const std::vector<std::vector<SourceInput>> inputs = {
      {source("a", first + second)},
      {source("a", first), source("b", second)},
      {source("a", "see http://trail.example.org/x\n"), source("b", second)},
      {source("a", plain + "see http://trail.example.org/x.\n")},
  };
  for (const auto& sources : inputs) {
    auto r = analyse_sources(sources, model::Profile{}, "t", nullptr, kClock,
                             tallyport::testing::test_executor());
    ASSERT_OK(r);
    // One indicator also means that the URL's host is not listed as a domain of its own.
    ASSERT_EQ(r->indicators.size(), 1u);
    int punctuation = 0;
    for (const auto& f : r->indicators[0].findings) punctuation += f.code == "prose_punctuation";
    EXPECT_EQ(punctuation, 1);
  }
}

// Stretches that each fit but together pass a limit fail as the one scan fails.
TEST(AnalysisTest, LargeTextsMeetTheReviewLimits) {
  struct Case {
    int lines;
    bool distinct;
    bool odd_hex;
    std::string expected;
  };
  const Case cases[] = {
      {250'000, false, false, ""},
      {250'001, false, false, "Review exceeds 250,000 observations"},
      {100'001, true, false, "Review exceeds 100,000 unique indicators"},
      {250'001, false, true, "Too many import issues (limit 250,000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::string text;
    for (int i = 0; i < c.lines; ++i) {
      if (c.odd_hex) {
        text += std::string(33, 'b') + "\n";
      } else if (c.distinct) {
        text += fmt::format("10.{}.{}.{}\n", i >> 16, (i >> 8) & 255, i & 255);
      } else {
        text += "1.2.3.4\n";
      }
    }
    EXPECT_EQ(analyse_error({source("a", text)}), c.expected);
  }
}

// Large sources are scanned side by side, more of them than the threads keep ahead of the join,
// with small ones between them; what they find joins the review in source order.
TEST(AnalysisTest, LargeSourcesJoinInSourceOrder) {
  constexpr int kSources = 9;
  constexpr int kLines = 14'000;  // about 600 KiB, so each source is cut
  std::vector<SourceInput> sources;
  for (int s = 0; s < kSources; ++s) {
    std::string text;
    for (int i = 1; i <= kLines; ++i) {
      text += fmt::format("line {} of {} names shared.example.com\n", i, s);
    }
    text += fmt::format("last of src{}.example.net\n", s);
    ASSERT_GT(text.size(), 512u << 10);
    sources.push_back(source("big" + std::to_string(s), std::move(text)));
    // Puts the small source between big3 and big4. The total stays within the other limits: 9 *
    // 14,000 + 1 mentions of the shared name and 9 single hosts make 126,010 observations.
    if (s == 3) sources.push_back(source("small", "shared.example.com\n"));
  }
  auto r = analyse_sources(sources, model::Profile{}, "t", nullptr, kClock,
                           tallyport::testing::test_executor());
  ASSERT_OK(r);
  std::vector<std::string> expected, found;
  for (const auto& s : sources) {
    const int lines = s.id == "small" ? 1 : kLines;
    // The expected list is written source by source and line by line, so a source joined out of
    // turn, a lost line or a doubled one makes it differ from what was found.
    for (int i = 1; i <= lines; ++i) expected.push_back(fmt::format("{} line {}", s.id, i));
  }
  int singles = 0;
  for (const auto& indicator : r->indicators) {
    if (indicator.value != "shared.example.com") {
      ASSERT_EQ(indicator.observations.size(), 1u) << indicator.value;
      ++singles;
      continue;
    }
    for (const auto& o : indicator.observations) {
      found.push_back(
          fmt::format("{} {}", o.source_id.view(), o.location.substr(0, o.location.find(','))));
    }
  }
  EXPECT_EQ(singles, kSources);
  EXPECT_EQ(found, expected);
}

// A limit passed only by a later large source fails as one scan would, with large sources
// still waiting behind it.
TEST(AnalysisTest, LargeSourcesMeetTheLimitsTogether) {
  std::vector<SourceInput> sources;
  for (int s = 0; s < 3; ++s) {
    std::string text;
    for (int i = 0; i < 60'000; ++i) {
      const int n = s * 60'000 + i;
      text += fmt::format("10.{}.{}.{}\n", n >> 16, (n >> 8) & 255, n & 255);
    }
    sources.push_back(source("s" + std::to_string(s), std::move(text)));
  }
  EXPECT_EQ(analyse_error(sources), "Review exceeds 100,000 unique indicators");
  sources.pop_back();
  // With the content of s0 repeated under another id, there are 60,000 distinct indicators and
  // 120,000 observations, both within bounds. Size alone is therefore not what failed above.
  sources.back() = source("s1", sources.front().content.str());
  EXPECT_EQ(analyse_error(sources), "");
}

// A large mapped CSV is read in stretches on several threads; the review is the one reading
// its records in turn gives: indicators met in many stretches, issues of every kind in row
// order, a quoted field across lines, CRLF and blank lines. Past the indicator limit both
// fail alike.
TEST(AnalysisTest, StretchedMappedCsvReadsAsInTurn) {
  const auto csv = [](std::size_t rows, bool distinct) {
    std::string text = "type,indicator,note\r\n";
    for (std::size_t i = 0; i < rows; ++i) {
      // The divisor 7919 makes values come round again about every 7,919 rows, so one indicator is
      // met in several stretches. With distinct set, the row number itself is used.
      const std::size_t n = distinct ? i : i % 7919;
      // Rows 17 to 21 of each thousand are the odd ones: a row short of its last field, an invalid
      // address, a byte that is not valid UTF-8, blank lines, and a quoted field with a line
      // break, where a cut at the inner newline would split the record.
      switch (i % 1000) {
        case 17:
          text += "ipv4,10.0.0.1\n";
          break;
        case 18:
          text += "ipv4,999.1.1.1,bad\n";
          break;
        case 19:
          text += "domain,bad\xff.example.net,x\n";
          break;
        case 20:
          text += "\n\r\n";
          break;
        case 21:
          text += fmt::format("domain,h{}.example.org,\"two\nlines\"\r\n", n);
          break;
        default:
          text += fmt::format("ipv4,45.{}.{}.{},n{}\n", (n >> 16) & 255, (n >> 8) & 255, n & 255,
                              i % 3);
      }
    }
    return text;
  };
  FieldMappings mappings;
  // The key is the id of the source given to analyse below, and the columns are named as in the
  // CSV header, whose order differs from the order here.
  mappings.emplace("feed", model::FieldMapping{"indicator", "type", std::nullopt});
  base::Executor in_turn(0);
  const auto analyse = [&](const std::string& text, base::Executor& executor) {
    return analyse_workflow_sources({source("feed", text, InputFormat::csv)}, model::Profile{}, "t",
                                    mappings, kClock, executor);
  };
  const std::string text = csv(60'000, false);
  ASSERT_GT(text.size(), std::size_t{1} << 20);
  auto stretched = analyse(text, tallyport::testing::test_executor());
  auto read_in_turn = analyse(text, in_turn);
  ASSERT_OK(stretched);
  ASSERT_OK(read_in_turn);
  EXPECT_GT(stretched->issues.size(), 100u);
  stretched->id = read_in_turn->id;
  // Comparing digests of the compact texts keeps a failure message to two short strings.
  EXPECT_EQ(base::sha256_hex(model::to_compact(*stretched)),
            base::sha256_hex(model::to_compact(*read_in_turn)));

  // The row count allows for the odd rows: 996 of each thousand carry a distinct value, so 101,000
  // rows give 100,596 and pass the limit of 100,000, where 100,000 rows would fall short.
  const std::string over = csv(101'000, true);
  const std::string refused = tallyport::testing::ErrorText(analyse(over, in_turn));
  // Without this check, two runs that both succeeded could pass as failing alike.
  EXPECT_FALSE(refused.empty());
  EXPECT_EQ(tallyport::testing::ErrorText(analyse(over, tallyport::testing::test_executor())),
            refused);
}

}  // namespace
}  // namespace tallyport::engine

namespace tallyport::engine {
namespace {

TEST(AnalysisTest, WarningListsRaiseFindingsInListOrder) {
  model::Profile profile;
  model::WarningList corp{"corp", {}, "", model::ListKind::Hostname, {"corp.evil-host.net"}};
  model::WarningList nets{"nets", {}, "", model::ListKind::Cidr, {"8.8.0.0/16"}};
  model::WarningList sub{"sub", {}, "", model::ListKind::Substring, {"corp"}};
  model::WarningList exact{"exact", {}, "", model::ListKind::String, {"8.8.4.4"}};
  profile.warning_lists = {corp, nets, sub, exact};
  auto r = analyse_sources({source("a", "www.corp.evil-host.net 8.8.4.4")}, profile, "t", nullptr,
                           kClock, tallyport::testing::test_executor());
  ASSERT_OK(r);
  ASSERT_EQ(r->indicators.size(), 2u);
  // Each list's type as its JSON and the README spell it.
  const auto matches = [](std::string_view list, std::string_view type) {
    return fmt::format(
        "Matches local warning list '{}' ({}). This is review context, not a benign or malicious "
        "verdict.",
        list, type);
  };
  const auto& ip = r->indicators[0];
  ASSERT_EQ(ip.findings.size(), 2u);
  EXPECT_EQ(ip.findings[0].message, matches("nets", "cidr"));
  EXPECT_EQ(ip.findings[0].list, "nets");
  EXPECT_EQ(ip.findings[1].message, matches("exact", "string"));
  const auto& domain = r->indicators[1];
  ASSERT_EQ(domain.findings.size(), 2u);
  EXPECT_EQ(domain.findings[0].message, matches("corp", "hostname"));
  EXPECT_EQ(domain.findings[1].message, matches("sub", "substring"));
}

}  // namespace
}  // namespace tallyport::engine
