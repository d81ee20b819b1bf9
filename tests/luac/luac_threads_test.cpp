// The compiler library keeps no state between calls: several threads
// compiling at once get the same chunks and messages as the reference.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "luac50/luac.h"
#include "test_util.h"

using namespace luactest;

namespace {

struct Job {
  std::string name;
  std::string text;
  std::string expected;  // the chunk, or the message of a script with an error
  bool error;
};

std::vector<Job> GoldenJobs() {
  std::vector<Job> jobs;
  for (bool error : {false, true}) {
    for (const std::string& n : GoldenNames(error)) {
      std::string expected = ReadFile(GoldenDir() + n + (error ? ".err" : ".luac"));
      jobs.push_back({n, ReadFile(GoldenDir() + n + ".lua"), expected, error});
    }
  }
  return jobs;
}

// What one compile of the job gives, in the form of its expected text.
std::string Result(const Job& job) {
  try {
    auto f = luac50::Compile(job.text, "@" + job.name + ".lua");
    return luac50::Dump(*f, luac50::Layout::kLp64, false);
  } catch (const luac50::CompileError& e) {
    return "luac: " + std::string(e.what()) + "\n";
  }
}

TEST(LuacThreads, ConcurrentCompilesMatchTheReference) {
  const std::vector<Job> jobs = GoldenJobs();
  ASSERT_EQ(jobs.size(), 56u);
  constexpr int kThreads = 4;
  constexpr int kRounds = 5;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&jobs, &wrong, t] {
      // each thread starts at another script, so different ones overlap
      for (std::size_t i = 0; i < kRounds * jobs.size(); i++) {
        const Job& job = jobs[(i + t * 13) % jobs.size()];
        if (Result(job) != job.expected) wrong++;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
