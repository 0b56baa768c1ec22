/*
 * Checks the logger: the stamp format, the 1023-character cut, the default file path and settings,
 * writing to a file and to a callback, whole lines under concurrent writers, and a file that
 * cannot be opened. Callback lines land in g_lines under a mutex. Each test uses a temporary file
 * named after the process id, removed both before and after the test.
 */
#include "qj/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex g_lines_mutex;
std::vector<std::u16string> g_lines;

void Collect(const WCHAR* line) {
  std::lock_guard lock(g_lines_mutex);
  g_lines.emplace_back(line);
}

class LogTest : public testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard lock(g_lines_mutex);
    g_lines.clear();
    // The process id keeps test processes running in parallel from sharing a file, and removing it
    // first means each test starts with no file.
    path_ = std::filesystem::temp_directory_path() / ("camfetch_log_" + std::to_string(getpid()) + ".txt");
    std::filesystem::remove(path_);
  }
  void TearDown() override { std::filesystem::remove(path_); }
  std::filesystem::path path_;
};

TEST_F(LogTest, FormatsMonthBeforeDay) {
  SYSTEMTIME t{};
  t.wYear = 2026;
  t.wMonth = 3;
  t.wDay = 3;
  t.wHour = 14;
  t.wMinute = 5;
  t.wSecond = 9;
  // Month comes before day, each in two digits; the stamp and its trailing space take 17
  // characters.
  EXPECT_EQ(QJ::Log::FormatLine(t, "Filter Run"), "[03-03 14:05:09] Filter Run");
  t.wMonth = 12;
  t.wDay = 31;
  EXPECT_EQ(QJ::Log::FormatLine(t, "").substr(0, 7), "[12-31 ");
}

TEST_F(LogTest, CutsALongLineAt1023Characters) {
  SYSTEMTIME t{};
  const std::string line = QJ::Log::FormatLine(t, std::string(5000, 'x'));
  // A 5000-character message is cut so that the whole line, stamp included, is 1023 characters
  // long.
  EXPECT_EQ(line.size(), 1023u);
}

TEST_F(LogTest, DefaultPathIsTheExecutableWithTxt) {
  const std::u16string path = QJ::Log::DefaultPath();
  ASSERT_GE(path.size(), 4u);
  EXPECT_EQ(path.substr(path.size() - 4), u".txt");
  EXPECT_NE(path.find(u"camfetch_log_test"), std::u16string::npos);  // the name is kept whole
  QJ::Log log;
  EXPECT_EQ(log.GetSettings().filePath, path);
  // By default there is no file output and no callback.
  EXPECT_FALSE(log.GetSettings().toFile);
  EXPECT_EQ(log.GetSettings().callback, nullptr);
}

TEST_F(LogTest, WritesToTheFileAndTheCallback) {
  QJ::LogFactory factory;
  QJ::InterfaceLog* log = factory.Create();
  ASSERT_NE(log, nullptr);
  log->Write("before anything is on");  // neither file nor callback: nothing visible
  log->GetSettings().toFile = true;
  const std::string p = path_.string();
  log->GetSettings().filePath = std::u16string(p.begin(), p.end());
  log->GetSettings().callback = &Collect;
  log->Write("Filter Run");
  log->Write("Filter Stop");
  // The file is read only after Destroy.
  factory.Destroy(log);
  EXPECT_EQ(log, nullptr);

  std::ifstream in(path_);
  std::string first, second, third;
  std::getline(in, first);
  std::getline(in, second);
  // Only the two lines written after toFile was set are in the file; the first Write left nothing.
  EXPECT_FALSE(std::getline(in, third));
  // substr(17) skips the stamp.
  EXPECT_EQ(first.substr(17), "Filter Run");
  EXPECT_EQ(second.substr(17), "Filter Stop");
  EXPECT_EQ(first[0], '[');
  std::lock_guard lock(g_lines_mutex);
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_EQ(g_lines[0].substr(17), u"Filter Run");
}

TEST_F(LogTest, ConcurrentWritersNeverMixTheirLines) {
  QJ::Log log;
  log.GetSettings().callback = &Collect;
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i) log.Write("writer " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& w : writers) w.join();
  std::lock_guard lock(g_lines_mutex);
  // 8 writers times 200 lines; all 1600 are distinct once the stamp is removed, so none was lost,
  // split or merged with another.
  ASSERT_EQ(g_lines.size(), 1600u);
  std::set<std::u16string> distinct;
  for (const auto& line : g_lines) distinct.insert(line.substr(17));
  EXPECT_EQ(distinct.size(), 1600u);
}

TEST_F(LogTest, AnUnopenableFileIsSkippedSilently) {
  QJ::Log log;
  log.GetSettings().toFile = true;
  log.GetSettings().filePath = u"/nonexistent/folder/log.txt";
  log.GetSettings().callback = &Collect;
  // The failed open does not stop the callback from getting the line.
  log.Write("still reaches the callback");
  std::lock_guard lock(g_lines_mutex);
  EXPECT_EQ(g_lines.size(), 1u);
}

}  // namespace
