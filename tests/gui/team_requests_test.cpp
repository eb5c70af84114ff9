#include "gui/team/http/team_requests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "gui/app_fixture.h"

namespace tallyport::gui {
namespace {

class TeamRequestsTest : public ::testing::Test {
 protected:
  // A test that stops early at a failed ASSERT may leave a worker waiting at the gate, so the gate
  // opens before the join; the other order would hang.
  ~TeamRequestsTest() override {
    gate_.release();
    threads_.wait_all();
  }
  // Polls until the request has ended (at most about five seconds).
  TeamRequestPoll settle() {
    TeamRequestPoll poll = poll_team_request(state_);
    for (int i = 0; i < 1000 && poll.kind == TeamRequestPoll::Kind::running; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      poll = poll_team_request(state_);
    }
    return poll;
  }
  // The exchange captures the fixture and uses its gate on the worker thread, so it must finish
  // before the fixture's members are destroyed.
  TeamExchange held(TeamOutcome answer) {
    return [this, answer] {
      gate_.wait();
      return answer;
    };
  }

  TeamState state_;
  BackgroundThreads threads_;
  std::shared_ptr<Waker> waker_ = std::make_shared<Waker>([] {});
  testing::Gate gate_;
};

TEST_F(TeamRequestsTest, OneRequestAtATimeAndItsReplyOnALaterFrame) {
  state_.requests.generation = 3;
  ASSERT_TRUE(
      start_team_request(state_, threads_, waker_, ListMembers{}, held(base::json::Value(7))));
  EXPECT_FALSE(state_.idle());
  EXPECT_EQ(poll_team_request(state_).kind, TeamRequestPoll::Kind::running);
  EXPECT_FALSE(start_team_request(state_, threads_, waker_, LoadAudit{},
                                  held(TeamFailure::without_answer("x"))));

  gate_.release();
  TeamRequestPoll poll = settle();
  ASSERT_EQ(poll.kind, TeamRequestPoll::Kind::replied);
  // Still the first request: the refused LoadAudit did not replace it.
  EXPECT_TRUE(std::holds_alternative<ListMembers>(poll.reply->request));
  EXPECT_EQ(poll.reply->generation, 3u);
  EXPECT_EQ(std::get<base::json::Value>(poll.reply->result), base::json::Value(7));
  EXPECT_TRUE(state_.idle());
  // A reply is handed out once; the next poll finds nothing.
  EXPECT_EQ(poll_team_request(state_).kind, TeamRequestPoll::Kind::idle);
}

TEST_F(TeamRequestsTest, AReplyOfAnEndedSessionIsDropped) {
  ASSERT_TRUE(start_team_request(state_, threads_, waker_, LoadWorkflow{"w"},
                                 held(TeamFailure{500, "", "no"})));
  ++state_.requests.generation;  // the session ended while the request ran
  gate_.release();
  TeamRequestPoll poll = settle();
  EXPECT_EQ(poll.kind, TeamRequestPoll::Kind::idle);
  EXPECT_FALSE(poll.reply.has_value());
  EXPECT_TRUE(state_.idle());
}

TEST_F(TeamRequestsTest, AWorkerThatThrowsEndsTheRequestWithoutAReply) {
  ASSERT_TRUE(start_team_request(state_, threads_, waker_, SignIn{},
                                 []() -> TeamOutcome { throw std::runtime_error("lost"); }));
  EXPECT_EQ(settle().kind, TeamRequestPoll::Kind::interrupted);
  EXPECT_TRUE(state_.idle());
  gate_.release();
  // The destructor waits for this last worker.
  EXPECT_TRUE(start_team_request(state_, threads_, waker_, SignIn{}, held(base::json::Value())));
}

}  // namespace
}  // namespace tallyport::gui
