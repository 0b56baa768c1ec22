/*
 * Runs the graphrun binary as a separate process against filter libraries registered once for the
 * suite, and checks its exit status, its text output and the files it writes. Each test builds a
 * command line of options, chains, labels and pin references. It then searches the output for
 * connection lines, per-pin summaries of samples and bytes, progress lines, or the single
 * "graphrun: error:" line. The failure table expects exit status 1 for failures found while
 * creating, connecting or running filters. It expects status 2 for mistakes in the command line,
 * labels or pin names.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using dshow::runtime::testing::bin_path;
using dshow::runtime::testing::Outcome;
using dshow::runtime::testing::run_program;
using dshow::runtime::testing::scratch_folder;
namespace fs = std::filesystem;

// Puts the graphrun binary in front of the arguments and gives the run 60 seconds. `args` is taken
// by value, so the insert leaves the caller's vector unchanged.
Outcome graphrun(std::vector<std::string> args) {
  args.insert(args.begin(), bin_path("graphrun"));
  return run_program(args, 60);
}

// Splits on '\n' and drops the separators. "a\nb\n" gives "a" and "b", because the loop ends when
// start reaches the size, so a final newline adds no empty line. Two newlines in a row do give an
// empty line, and empty text gives no lines at all.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class Graphrun : public ::testing::Test {
 protected:
  // Registers the runtime and both test filter libraries once before any test. Each graphrun run
  // looks filters up by registered name or CLSID, so none of the tests can build a graph without
  // this step.
  static void SetUpTestSuite() {
    for (const char* library : {"libplatform_dshow_runtime.so", "testing/runtime_test_filters.ax",
                                "testing/graphrun_test_filters.ax"}) {
      auto reg = run_program({bin_path("regsvr32"), "/s", bin_path(library)});
      ASSERT_EQ(0, reg.exit_code) << library << ": " << reg.output;
    }
  }
};

// The writer's 90 samples make 27648000 bytes, which is 307200 a sample, and the file must hold
// exactly what the summary counted. The last picture is pattern-000089.png, so pictures are
// numbered 0 to 89 after the output's stem.
TEST_F(Graphrun, RunsAChainToItsEndAndSaysWhatWentThroughAndWhereItWent) {
  const fs::path out = scratch_folder("graphrun-success") / "pattern.rgb";
  auto r = graphrun({"--no-clock", "Platform Test Pattern", "Platform Sample Writer=" + out.string()});
  ASSERT_EQ(0, r.exit_code) << r.output;
  EXPECT_TRUE(contains(
      r.output, "connected \"Platform Test Pattern\" pin \"Out\" to \"Platform Sample Writer\" pin \"In\""))
      << r.output;
  EXPECT_TRUE(contains(r.output, "graphrun: completed after")) << r.output;
  EXPECT_TRUE(contains(r.output, "Platform Sample Writer/In: 90 samples, 27648000 bytes, end of stream"))
      << r.output;
  EXPECT_TRUE(contains(r.output, "output of \"Platform Sample Writer\": " + out.string())) << r.output;
  EXPECT_EQ(27648000u, fs::file_size(out));
  EXPECT_TRUE(fs::exists(out.parent_path() / "pattern-000089.png"));
}

TEST_F(Graphrun, ShowsProgressAndStopsAfterTheDurationAsked) {
  // The camera never ends; intelligent connect puts the test transform before the writer.
  const fs::path out = scratch_folder("graphrun-duration") / "camera.bin";
  // The first filter is created from a CLSID in braces. Without --direct, graphrun may put other
  // filters between it and the writer, which is why only the writer's name is checked in the
  // connection line.
  auto r = graphrun({"--duration", "0.5", "--progress", "0.1", "{7D2E0A11-3C55-4B8A-8E01-5A660F219003}",
                     "Platform Sample Writer=" + out.string()});
  ASSERT_EQ(0, r.exit_code) << r.output;
  // The progress line is matched in pieces: the end of its bracketed prefix with the pin, the rate
  // inside parentheses and the byte count at the line's end. Its times and counts vary from run to
  // run.
  EXPECT_TRUE(contains(r.output, "] running  Platform Sample Writer/In: ")) << r.output;
  EXPECT_TRUE(contains(r.output, "/s), ")) << r.output;
  EXPECT_TRUE(contains(r.output, " bytes\n")) << r.output;
  EXPECT_TRUE(contains(r.output, "graphrun: stopped after the duration asked for")) << r.output;
  EXPECT_TRUE(contains(r.output, "to \"Platform Sample Writer\"")) << r.output;
}

TEST_F(Graphrun, ChainsStartFromLabelledFiltersAndPinsNamedOnTheCommandLine) {
  const fs::path dir = scratch_folder("graphrun-chains");
  struct Case {
    const char* what;
    std::vector<std::string> second_chain_start;
  } cases[] = {
      {"pin named", {"#src.Tones"}},
      {"first free pin", {"#src"}},
  };
  // Both ways of starting the second chain must reach the same pin. The first chain has already
  // taken "Pictures" for the plain sink, so the first free output of #src is "Tones", the same pin
  // the named reference asks for.
  for (const Case& c : cases) {
    // Both cases write to the same path, so the size check at the end of each pass reads the file
    // left by that pass's run.
    const fs::path out = dir / "tones.bin";
    std::vector<std::string> args = {"--no-clock", "Graphrun Test Two Streams#src",
                                     "Graphrun Test Plain Sink", "+"};
    args.insert(args.end(), c.second_chain_start.begin(), c.second_chain_start.end());
    args.push_back("Platform Sample Writer=" + out.string());
    auto r = graphrun(args);
    ASSERT_EQ(0, r.exit_code) << c.what << "\n" << r.output;
    EXPECT_TRUE(contains(r.output,
                         "connected \"Graphrun Test Two Streams\" pin \"Pictures\" to "
                         "\"Graphrun Test Plain Sink\" pin \"In\""))
        << c.what << "\n"
        << r.output;
    EXPECT_TRUE(contains(r.output,
                         "connected \"Graphrun Test Two Streams\" pin \"Tones\" to "
                         "\"Platform Sample Writer\" pin \"In\""))
        << c.what << "\n"
        << r.output;
    // The plain sink keeps no counts: the tool counts what its pin takes in.
    EXPECT_TRUE(contains(r.output, "  Graphrun Test Plain Sink/In: 5 samples, 5000 bytes, end of stream"))
        << c.what << "\n"
        << r.output;
    // The writer gets the Tones stream: 5 samples of 500 bytes each. The plain sink's 5000 bytes
    // for the same 5 samples come from the Pictures stream.
    EXPECT_TRUE(contains(r.output, "  Platform Sample Writer/In: 5 samples, 2500 bytes, end of stream"))
        << c.what << "\n"
        << r.output;
    EXPECT_EQ(2500u, fs::file_size(out)) << c.what;
  }
}

// The second writer gets " 0001" after its name from the graph, while the first keeps the plain
// name. The first writer takes Pictures (5000 bytes) and the one behind #src takes Tones (2500
// bytes), so the summary and the "output of" line each tell the two apart.
TEST_F(Graphrun, TwoFiltersOfOneKindAreToldApartByTheNamesTheGraphGaveThem) {
  const fs::path dir = scratch_folder("graphrun-two-writers");
  auto r = graphrun({"--no-clock", "Graphrun Test Two Streams#src",
                     "Platform Sample Writer=" + (dir / "a").string(), "+", "#src",
                     "Platform Sample Writer=" + (dir / "b").string()});
  ASSERT_EQ(0, r.exit_code) << r.output;
  EXPECT_TRUE(contains(r.output, "  Platform Sample Writer/In: 5 samples, 5000 bytes, end of stream"))
      << r.output;
  EXPECT_TRUE(contains(r.output, "  Platform Sample Writer 0001/In: 5 samples, 2500 bytes, end of stream"))
      << r.output;
  EXPECT_TRUE(contains(r.output, "output of \"Platform Sample Writer 0001\": " + (dir / "b").string()))
      << r.output;
}

TEST_F(Graphrun, ProgressCountsWhatASinkWithoutCountsOfItsOwnTakesIn) {
  // The camera never ends; the plain sink renders against the clock.
  auto r =
      graphrun({"--duration", "0.6", "--progress", "0.2", "Runtime Test Camera", "Graphrun Test Plain Sink"});
  ASSERT_EQ(0, r.exit_code) << r.output;
  EXPECT_TRUE(contains(r.output, "] running  Graphrun Test Plain Sink/In: ")) << r.output;
  EXPECT_TRUE(contains(r.output, "graphrun: stopped after the duration asked for")) << r.output;
  // Searches backwards for the last summary line of the plain sink; rfind(prefix, 0) == 0 is a
  // starts-with test. That line must count some samples, which shows the tool counted the pin
  // itself because the sink keeps no counts of its own.
  const auto lines = lines_of(r.output);
  const auto last = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& l) {
    return l.rfind("  Graphrun Test Plain Sink/In: ", 0) == 0;
  });
  ASSERT_NE(lines.rend(), last) << r.output;
  EXPECT_FALSE(contains(*last, "/In: 0 samples")) << r.output;
  EXPECT_TRUE(contains(*last, "bytes")) << r.output;
}

// The list gives each category by name and CLSID, with its filters indented two spaces below it.
TEST_F(Graphrun, ListsRegisteredFiltersByCategory) {
  auto r = graphrun({"--list"});
  ASSERT_EQ(0, r.exit_code) << r.output;
  EXPECT_TRUE(contains(r.output, "DirectShow Filters {083863F1-70DE-11D0-BD40-00A0C911CE86}")) << r.output;
  EXPECT_TRUE(contains(r.output, "Video Capture Sources {860BB310-5D01-11D0-BD3B-00A0C911CE86}")) << r.output;
  EXPECT_TRUE(contains(r.output, "  Runtime Test Camera")) << r.output;
  EXPECT_TRUE(contains(r.output, "  Platform Test Pattern")) << r.output;
}

// In each case, `in_last_line` lists the parts the final output line must contain. An empty list
// marks a grammar slip, where the usage text is expected in place of an error line. In "no input
// pin", the second pattern filter is the one named "Platform Test Pattern 0001". In "filter that
// cannot start", the writer is given no file.
TEST_F(Graphrun, EachKindOfFailureEndsInOneLineNamingFilterPinAndResult) {
  const fs::path dir = scratch_folder("graphrun-failures");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> in_last_line;
  } cases[] = {
      {"unknown filter",
       {"No Such Filter", "Null Renderer"},
       1,
       {"\"No Such Filter\"", "REGDB_E_CLASSNOTREG (0x80040154)"}},
      {"unknown class",
       {"{01234567-89AB-CDEF-0123-456789ABCDEF}", "Null Renderer"},
       1,
       {"cannot create filter", "REGDB_E_CLASSNOTREG"}},
      {"missing input file",
       {"File Source (Async)=" + (dir / "missing.bin").string(), "Null Renderer"},
       1,
       {"\"File Source (Async)\"", "missing.bin", "ERROR_FILE_NOT_FOUND (0x80070002)"}},
      {"file for a filter that takes none",
       {"Null Renderer=x", "Null Renderer"},
       1,
       {"\"Null Renderer\" takes no file", "E_NOINTERFACE"}},
      {"no input pin",
       {"Platform Test Pattern", "Platform Test Pattern"},
       1,
       {"\"Platform Test Pattern 0001\" has no free input pin", "pin \"Out\"", "VFW_E_NOT_FOUND"}},
      {"types that do not meet",
       {"--direct", "Platform Test Pattern", "{7D2E0A11-3C55-4B8A-8E01-5A660F219001}"},
       1,
       {"cannot connect filter \"Platform Test Pattern\" pin \"Out\" to filter \"Runtime Test Transform\" "
        "pin \"XForm In\"",
        "VFW_E_"}},
      {"filter that cannot start",
       {"Platform Test Pattern", "Platform Sample Writer"},
       1,
       {"filter \"Platform Sample Writer\" failed to start", "E_UNEXPECTED (0x8000FFFF)"}},
      {"graph that never completes",
       {"--timeout", "0.3", "Runtime Test Camera", "Null Renderer"},
       1,
       {"did not complete within"}},
      {"no free input on a labelled filter",
       {"Graphrun Test Two Streams#src", "Graphrun Test Plain Sink#sink", "+", "#src", "#sink"},
       1,
       {"\"Graphrun Test Plain Sink\" has no free input pin for \"Graphrun Test Two Streams\" pin \"Tones\"",
        "VFW_E_NOT_FOUND"}},
      {"unknown label",
       {"Platform Test Pattern#p", "Null Renderer", "+", "#q", "Null Renderer"},
       2,
       {"no filter is labelled #q", "labels so far: #p"}},
      {"label given twice", {"Platform Test Pattern#p", "Null Renderer#p"}, 2, {"#p is given twice"}},
      {"unknown pin",
       {"Graphrun Test Two Streams#src", "Null Renderer", "+", "#src.Sound", "Null Renderer"},
       2,
       {"\"Graphrun Test Two Streams\" (#src) has no pin \"Sound\"",
        "its pins: \"Pictures\" (output), \"Tones\" (output)"}},
      {"input pin where a chain starts",
       {"Graphrun Test Two Streams", "Graphrun Test Plain Sink#sink", "+", "#sink.In", "Null Renderer"},
       2,
       {"pin \"In\" is an input pin where an output pin is needed"}},
      {"bad command line", {"--duration", "soon", "A", "B"}, 2, {}},
      {"chain of one element",
       {"Platform Test Pattern", "Null Renderer", "+", "Platform Test Pattern"},
       2,
       {}},
      {"lone plus", {"Platform Test Pattern", "Null Renderer", "+"}, 2, {}},
  };
  for (const Case& c : cases) {
    auto r = graphrun(c.args);
    EXPECT_EQ(c.exit_code, r.exit_code) << c.what << "\n" << r.output;
    const auto lines = lines_of(r.output);
    // lines_of returns nothing for empty output, so silent output fails here and not at
    // lines.back() below.
    ASSERT_FALSE(lines.empty()) << c.what;
    if (!c.in_last_line.empty()) {
      const std::string& last = lines.back();
      // rfind(prefix, 0) returns 0 only when the last line starts with the prefix, so the error
      // has to be the final thing printed.
      EXPECT_EQ(0u, last.rfind("graphrun: error: ", 0)) << c.what << ": " << last;
      for (const auto& part : c.in_last_line) EXPECT_TRUE(contains(last, part)) << c.what << ": " << last;
      size_t errors = 0;
      // Counts the lines that start with the error prefix; exactly one is allowed, so a failure
      // does not also print follow-on errors.
      for (const auto& line : lines) errors += line.rfind("graphrun: error:", 0) == 0;
      EXPECT_EQ(1u, errors) << c.what << "\n" << r.output;
    } else {
      // Grammar slips print the usage text, so only that is checked; their messages are covered in
      // options_test.cpp.
      EXPECT_TRUE(contains(r.output, "usage: graphrun")) << c.what;
    }
  }
}

}  // namespace
