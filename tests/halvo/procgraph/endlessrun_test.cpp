#include "halvo/procgraph/endlessrun.h"

#include <gmock/gmock.h>

#include <stdexcept>

#include "base/async.h"
#include "support/loop.h"

namespace halvo::procgraph {
namespace {

using namespace std::chrono_literals;

EndlessRun::Runner gives(std::string result) {
  return [result] { return [](std::string r) -> Task<std::string> { co_return r; }(result); };
}

EndlessRun::Runner fails() {
  return []() -> Task<std::string> {
    co_await yield();
    throw std::runtime_error("no");
  };
}

EndlessRun::Runner late() {
  return []() -> Task<std::string> {
    co_await sleep(1h);
    co_return "late";
  };
}

TEST(EndlessRun, KeepsItsRegistryOfTasksAndTheirMeta) {
  support::TestLoop loop;
  EndlessRun run(loop.executor());
  run.addRunner(gives("a"), 1);
  run.addRunners({{fails(), {}}, {late(), std::string("slow")}});
  const auto first = run.tasks().front();
  EXPECT_EQ(std::any_cast<int>(run.metaForTask(first)), 1);
  const auto stranger = std::make_shared<EndlessRun::RunTask>();
  EXPECT_THROW(run.metaForTask(stranger), std::out_of_range);
  EXPECT_THROW(run.removeRunner(stranger), std::out_of_range);
  run.removeRunnerSafe(stranger);

  // The finished ones leave with their results, a failure with none; the slow one stays.
  EXPECT_EQ(loop.run(run.getAllOnce()), std::vector<std::string>{"a"});
  ASSERT_EQ(run.size(), 1u);
  const auto slow = run.tasks().front();
  EXPECT_TRUE(run.reset().empty());
  run.replaceRunner(slow);
  ASSERT_EQ(run.size(), 1u);
  EXPECT_NE(run.tasks().front(), slow);
  EXPECT_EQ(std::any_cast<std::string>(run.metaForTask(run.tasks().front())), "slow");
}

TEST(EndlessRun, HandsOutFinishedTasksAndRestartsTheirRunnersWhenAskedAgain) {
  support::TestLoop loop;
  EndlessRun run(loop.executor());
  EXPECT_THROW(loop.run(run.runForever().next()), std::invalid_argument);

  int calls = 0;
  auto sequence = run.runForever({{[&calls] {
                                     return [](int n) -> Task<std::string> {
                                       co_return std::to_string(n);
                                     }(++calls);
                                   },
                                   {}}});
  EXPECT_EQ(loop.run(sequence.next())->result(), "1");
  EXPECT_EQ(calls, 1);
  const auto second = loop.run(sequence.next());
  EXPECT_EQ(second->result(), "2");
  EXPECT_EQ(calls, 2);
  // A handed-out task that the consumer removes cannot be restarted.
  run.removeRunner(second);
  EXPECT_THROW(loop.run(sequence.next()), std::out_of_range);
}

}  // namespace
}  // namespace halvo::procgraph
