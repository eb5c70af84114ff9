// Fifty members polling the collaboration sync every two seconds against a team database of
// 100,000 chat messages (each with its audit row) in 200 workflow rooms, through a real server
// on loopback. Prints the latency of one sync (p50, p99, max; the first sync of each member,
// which counts its rooms whole, apart) and the server's CPU.
//
//   collaboration_sync_bench [SECONDS]   (30 by default)
#include <sqlite3.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/allocator.h"
#include "base/json/reader.h"
#include "base/temp_file.h"
#include "server/collaboration/chat_targets.h"
#include "server/collaboration/sync.h"
#include "server/http/http_server.h"
#include "server/http/loopback_socket.h"
#include "server/http/router.h"
#include "server/http/team_handlers.h"
#include "server/http/team_server.h"
#include "server/store/accounts.h"
#include "service/data_directory.h"

using namespace tallyport;
using Clock = std::chrono::steady_clock;

namespace {

// Fills a fresh team database, then measures the collaboration sync twice: first by calling its
// body directly in the main thread, with SQLite's own counts, then over HTTP with one client
// thread for each member. Both passes use the same rows, and the in-memory collaboration state is
// reset between them so that the second starts cold. Server and clients share one process, so the
// clients add up their own CPU time and it is taken off the process total. Tokens, users and
// cursors are all indexed by member number.
constexpr int kMembers = 50;
constexpr int kRooms = 200;
// Spread at random over the rooms, this gives about 500 messages a room.
constexpr int kMessages = 100'000;

// CPU time of the calling thread alone, so other threads don't count. The direct pass uses it for
// the sync body, the client threads for their own share.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// User and system time of all threads in the process, clients included; main subtracts the
// clients' part to get the server's.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string room_id(int r) { return "wf-" + std::to_string(r); }

// The buffer holds the 36 characters of a UUID and the terminating zero. Numbers are shifted by
// one, so member 0 is 00000001-0000-4000-8000-000000000001.
std::string member_id(int m) {
  char id[37];
  std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", m + 1, m + 1);
  return id;
}

// For steps the measurement can't do without: prints which step failed and why, then ends the
// process with code 1.
void check(const base::Status& status, const char* what) {
  if (!status) {
    std::fprintf(stderr, "%s: %s\n", what, status.error().to_string().c_str());
    std::exit(1);
  }
}

// Members, rooms, messages with their audit rows, some mentions and replies, and read marks,
// written straight into the database before the server starts.
std::vector<std::string> populate(base::SqliteConnection& db) {
  // The fixed seed gives the same rooms, authors, replies and mentions on each run, so that
  // results can be compared.
  std::mt19937 random(7);
  std::vector<std::string> tokens;
  // One transaction holds all the rows; a commit for each of the 200,000 message and audit inserts
  // would make the filling far slower.
  check(db.execute("BEGIN IMMEDIATE"), "begin");
  for (int m = 0; m < kMembers; ++m) {
    tokens.push_back(server::generate_access_token());
    server::api::User user{member_id(m),
                           "Member " + std::to_string(m),
                           server::api::TeamRole::reviewer,
                           server::api::AccountKind::human,
                           "2025-12-01T00:00:00+00:00",
                           std::nullopt};
    check(server::insert_user_row(db, user, tokens.back()), "user");
  }
  auto workflow = db.prepare(
      "INSERT INTO workflows(id,name,revision,config_json,run_json,actors_json,updated_at) "
      "VALUES(?1,?2,1,'{}','{\"review\":{\"indicators\":[]}}','{}','2026-01-01T00:00:00+00:00')");
  for (int r = 0; r < kRooms; ++r) {
    check(workflow->bind_all(room_id(r), "Workflow " + std::to_string(r)), "bind");
    check(workflow->run(), "workflow");
  }
  auto message = db.prepare(
      "INSERT INTO chat_messages(client_message_id,workflow_id,actor_id,actor_name,body,"
      "created_at,reply_to,request_hash,actor_kind,mentions_json) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,'h','human',?8)");
  auto audit = db.prepare(
      "INSERT INTO audit(workflow_id,actor_id,actor_name,action,revision,created_at,"
      "content_hash,details_json) VALUES(?1,?2,?3,'chat.message',1,?4,'h',?5)");
  // Message ids by room, so that a reply can only point to an earlier message of its own room.
  std::vector<std::vector<std::int64_t>> in_room(kRooms);
  for (int i = 0; i < kMessages; ++i) {
    const int r = static_cast<int>(random() % kRooms);
    const int author = static_cast<int>(random() % kMembers);
    std::optional<std::int64_t> reply;
    // About one message in ten is a reply. The first message of a room never is, as there is
    // nothing to answer and the modulo below would divide by zero.
    if (!in_room[r].empty() && random() % 10 == 0) {
      reply = in_room[r][random() % in_room[r].size()];
    }
    std::string mentions = "[]";
    if (random() % 20 == 0) {
      const int who = static_cast<int>(random() % kMembers);
      mentions = R"([{"kind":"human","name":"Member )" + std::to_string(who) + R"(","user_id":")" +
                 member_id(who) + R"("}])";
    }
    char when[40];
    // The day moves on every 4,000 messages, so the last one, i = 99,999, falls on 1 + 24 = 25
    // January and the date stays valid.
    std::snprintf(when, sizeof when, "2026-01-%02dT%02d:%02d:%02d+00:00", 1 + i / 4000,
                  (i / 3600) % 24, (i / 60) % 60, i % 60);
    const std::string body = "Message " + std::to_string(i) + " about the beacon on 198.51.100." +
                             std::to_string(i % 250);
    check(message->bind_all("c-" + std::to_string(i), room_id(r), member_id(author),
                            "Member " + std::to_string(author), body, std::string(when), reply,
                            mentions),
          "bind");
    check(message->run(), "message");
    // The message table starts empty, so message i has the row id i + 1. The replies, the audit
    // details and the read marks rely on these ids.
    const std::int64_t id = db.changes() ? i + 1 : 0;
    in_room[r].push_back(id);
    check(
        audit->bind_all(
            room_id(r), member_id(author), "Member " + std::to_string(author), std::string(when),
            R"({"indicator_id":null,"message_id":)" + std::to_string(id) + R"(,"reply_to":null})"),
        "bind");
    check(audit->run(), "audit");
  }
  // Each member has read twenty rooms up to their newest message.
  auto read = db.prepare(
      "INSERT OR IGNORE INTO chat_room_reads VALUES(?1,?2,(SELECT MAX(id) FROM chat_messages "
      "WHERE workflow_id=?3),'2026-01-31T00:00:00+00:00')");
  // This runs after the messages because the mark is looked up as the room's highest id. The rooms
  // are drawn at random and one can come up twice for a member; OR IGNORE keeps that from stopping
  // the run.
  for (int m = 0; m < kMembers; ++m) {
    for (int k = 0; k < 20; ++k) {
      const int r = static_cast<int>(random() % kRooms);
      check(read->bind_all(member_id(m), "workflow:" + room_id(r), room_id(r)), "bind");
      check(read->run(), "read");
    }
  }
  check(db.execute("COMMIT"), "commit");
  // The mention and reply index is filled from the messages, as a migration fills it.
  check(db.execute("DROP TABLE chat_message_targets"), "drop");
  check(server::create_chat_target_index(db), "index");
  return tokens;
}

struct Sample {
  double ms;
  bool first;
};

// Statements run, rows they returned and virtual-machine steps, as SQLite reports them.
struct StatementCounts {
  long statements = 0;
  long rows = 0;
  long steps = 0;
};

// SQLite calls this for each row returned and each statement finished, with the StatementCounts
// given at registration as context. The last argument of sqlite3_stmt_status sets the step counter
// back to zero, so a prepared statement that runs again adds only the steps of its new run.
int count_statement(unsigned event, void* context, void* statement, void*) {
  auto* counts = static_cast<StatementCounts*>(context);
  if (event == SQLITE_TRACE_ROW) {
    ++counts->rows;
  } else if (event == SQLITE_TRACE_PROFILE) {
    ++counts->statements;
    counts->steps +=
        sqlite3_stmt_status(static_cast<sqlite3_stmt*>(statement), SQLITE_STMTSTATUS_VM_STEP, 1);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // As the program does at start.
  base::tune_allocator();
  // With 0 seconds, or text that atoi reads as 0, no client sends anything and the HTTP figures
  // come out as zero.
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  auto dir = base::TempDir::create(base::system_temp_directory(), "tallyport-sync-bench-");
  check(dir.has_value() ? base::Status() : base::Status(dir.error()), "temp");
  auto store = service::open_store(dir->path() / "data");
  check(store.has_value() ? base::Status() : base::Status(store.error()), "store");
  // Built member by member: g++ 12 at -O3 takes the nested braces for an uninitialised string.
  server::http::TeamServerOptions options;
  // The requests below name this address in their Host header, although the server listens on a
  // port the system picks.
  options.bind.text = "127.0.0.1:4783";
  options.bind.loopback = true;
  options.bind.port = 4783;
  options.credential_path = dir->path() / "data" / "admin.txt";
  std::ostringstream err;
  auto state = server::http::open_app_state(std::move(*store), options, base::system_clock(), err);
  check(state.has_value() ? base::Status() : base::Status(state.error()), "state");

  const auto populating = Clock::now();
  std::vector<std::string> tokens;
  (void)state->store->with_lock<base::json::Value>([&](server::http::TeamAccess& access) {
    // Fills the database through the store's own connection, under its lock. The tokens are kept
    // for the client threads, which sign in with them.
    tokens = populate(*access.database());
    return server::api::ApiResult<base::json::Value>(base::json::Value());
  });
  std::printf("populated %d messages in %d rooms for %d members in %.1f s\n", kMessages, kRooms,
              kMembers, std::chrono::duration<double>(Clock::now() - populating).count());

  // The sync body alone, in this thread: the CPU of one sync without the HTTP layer, first for
  // each member's first sync, then for later ones.
  (void)state->store->with_lock<base::json::Value>([&](server::http::TeamAccess& access) {
    server::ServerStore& whole = *access.server_store();
    // As after a start of the server over this database: the in-memory tables are empty but for
    // the rooms' message ids, which the server reads when it opens its store.
    auto restart = [&] {
      // Drops what earlier syncs left in memory, then reads the room counts back from the
      // database; a failure ends the process with code 2.
      whole.collaboration = {};
      if (!whole.collaboration.room_counts.refresh(whole.db)) std::exit(2);
    };
    restart();
    std::vector<server::api::User> users;
    for (int m = 0; m < kMembers; ++m) {
      users.push_back({member_id(m), "Member " + std::to_string(m), server::api::TeamRole::reviewer,
                       server::api::AccountKind::human, "2025-12-01T00:00:00+00:00", std::nullopt});
    }
    // Cursors each member carries from its last answer.
    std::vector<std::array<std::int64_t, 3>> cursors(kMembers, {0, 0, 0});
    // One sync of member m. The factor 7 puts the 50 members in 50 different rooms and each round
    // moves them on by one: member 30 in round 1 opens room 211 % 200 = 11. Without carry the
    // request holds no cursors, but those of the answer are stored all the same, ready for a later
    // call with carry.
    auto run = [&](int m, int round, bool carry) {
      server::api::SyncRequest request;
      char session[37];
      std::snprintf(session, sizeof session, "5e550000-0000-4000-8000-%012x", m + 1);
      request.session_id = session;
      request.workflow_id = room_id((m * 7 + round) % kRooms);
      request.view = "chat";
      auto& c = cursors[static_cast<std::size_t>(m)];
      if (carry) {
        request.after_activity = c[0];
        request.after_message = c[1];
        request.after_edit = c[2];
        request.read_up_to = c[1];
      }
      auto answer = server::sync_collaboration_body(whole.db, whole.collaboration,
                                                    users[static_cast<std::size_t>(m)], request,
                                                    base::system_clock(), base::steady_clock());
      if (!answer) std::exit(2);
      c = {static_cast<std::int64_t>(answer->find("next_activity")->as_u64()),
           static_cast<std::int64_t>(answer->find("next_message")->as_u64()),
           static_cast<std::int64_t>(answer->find("next_edit")->as_u64())};
    };
    StatementCounts counts;
    // Registered after restart(), so the statements that rebuild the room counts are not in the
    // figures.
    sqlite3_trace_v2(whole.db.handle(), SQLITE_TRACE_PROFILE | SQLITE_TRACE_ROW, count_statement,
                     &counts);
    // Prints averages per sync and clears the counts, so that each phase starts from zero. 0.05 s
    // of CPU over 50 syncs prints as 1.00 ms.
    auto report = [&](const char* what, double cpu, int syncs) {
      std::printf("  %s: %.2f ms CPU, %.1f statements, %.1f rows, %.0f VM steps a sync\n", what,
                  1000 * cpu / syncs, static_cast<double>(counts.statements) / syncs,
                  static_cast<double>(counts.rows) / syncs,
                  static_cast<double>(counts.steps) / syncs);
      counts = {};
    };
    std::printf("sync body alone:\n");
    double before = thread_cpu_seconds();
    for (int m = 0; m < kMembers; ++m) run(m, 0, false);
    report("first sync of a member", thread_cpu_seconds() - before, kMembers);
    // Within one budget window: three rounds opening a room, three polling it.
    constexpr int kRounds = 3;
    before = thread_cpu_seconds();
    for (int round = 1; round <= kRounds; ++round) {
      for (int m = 0; m < kMembers; ++m) run(m, round, false);
    }
    report("opening a room", thread_cpu_seconds() - before, kRounds * kMembers);
    before = thread_cpu_seconds();
    for (int round = 0; round < kRounds; ++round) {
      // The round number stays at kRounds, so each member polls the room it opened last, which is
      // the one its stored cursors belong to.
      for (int m = 0; m < kMembers; ++m) run(m, kRounds, true);
    }
    report("polling it (nothing new, read up to the newest)", thread_cpu_seconds() - before,
           kRounds * kMembers);
    // The callback writes to counts, a local of this lambda, so it has to be removed before the
    // lambda returns.
    sqlite3_trace_v2(whole.db.handle(), 0, nullptr, nullptr);
    // The HTTP clients use the same session ids as the calls above. Without this reset their first
    // syncs would find warm state.
    restart();
    return server::api::ApiResult<base::json::Value>(base::json::Value());
  });

  server::http::TeamHttpServer http(*state, server::http::build_router(*state));
  // Port 0 lets the system choose a free port, which can be read only once bind has succeeded.
  check(http.bind("127.0.0.1", 0), "bind");
  const std::uint16_t port = http.port();
  // run keeps its thread busy until http.stop() below, so it can't be called from the main thread.
  std::thread serving([&] { (void)http.run(4, false); });

  std::mutex samples_mutex;
  std::vector<Sample> samples;
  std::atomic<double> client_cpu{0};
  std::atomic<int> failures{0};
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  std::vector<std::thread> members;
  for (int m = 0; m < kMembers; ++m) {
    // m is captured by value because the loop changes it. The rest is shared by reference and
    // stays alive, since main joins all the threads before it returns.
    members.emplace_back([&, m] {
      const double cpu_before = thread_cpu_seconds();
      std::mt19937 random(static_cast<unsigned>(m));
      boost::asio::io_context io;
      auto socket = server::http::testing::loopback_connect(io, port);
      boost::beast::flat_buffer buffer;
      char session[37];
      std::snprintf(session, sizeof session, "5e550000-0000-4000-8000-%012x", m + 1);
      int room = static_cast<int>(random() % kRooms);
      std::int64_t after_activity = 0, after_message = 0, after_edit = 0;
      // Random starts within the first two seconds spread the load to about 25 syncs a second
      // instead of bursts of 50. In 30 seconds each member comes to 15 syncs, 750 in all.
      auto next = start + std::chrono::milliseconds(random() % 2000);
      bool first = true;
      int count = 0;
      while (next < end) {
        std::this_thread::sleep_until(next);
        // Counted from the planned time, not from the reply, so a slow answer doesn't push back
        // the syncs after it; one already due is sent at once.
        next += std::chrono::seconds(2);
        // Now and then the member opens another room and reads it.
        std::string read_up_to;
        if (++count % 10 == 0) {
          room = static_cast<int>(random() % kRooms);
          // The cursors belong to the room just left, so the new one is asked for from the start.
          // For the same reason this request carries no read mark.
          after_activity = after_message = after_edit = 0;
        } else if (after_message > 0) {
          read_up_to = R"(,"read_up_to":)" + std::to_string(after_message);
        }
        const std::string body =
            R"({"session_id":")" + std::string(session) + R"(","workflow_id":")" + room_id(room) +
            R"(","view":"chat","after_activity":)" + std::to_string(after_activity) +
            R"(,"after_message":)" + std::to_string(after_message) + R"(,"after_edit":)" +
            std::to_string(after_edit) + read_up_to + "}";
        // One connection serves all the syncs of a member, so the latency holds no connection
        // set-up unless a failure forces a new one.
        const std::string raw =
            "POST /api/collaboration/sync HTTP/1.1\r\nHost: 127.0.0.1:4783\r\n"
            "Authorization: Bearer " +
            tokens[static_cast<std::size_t>(m)] +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n" + body;
        const auto sent = Clock::now();
        boost::asio::write(socket, boost::asio::buffer(raw));
        const auto reply = server::http::testing::read_reply(socket, buffer);
        // Stops once the whole reply is read, before it is parsed and before the wait for the
        // mutex, so neither counts as latency.
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        // A failed sync leaves no sample and keeps the cursors, and only the first failure is
        // printed. The socket is replaced and the buffer emptied, since bytes left from the old
        // connection would be read as the start of the next reply. If the very first sync fails,
        // the next one that succeeds counts as first.
        if (reply.status != 200) {
          if (failures++ == 0) std::fprintf(stderr, "%u %s\n", reply.status, reply.body.c_str());
          socket = server::http::testing::loopback_connect(io, port);
          buffer.clear();
          continue;
        }
        auto answer = base::json::parse_json_value(reply.body);
        if (answer) {
          after_activity = static_cast<std::int64_t>(answer->find("next_activity")->as_u64());
          after_message = static_cast<std::int64_t>(answer->find("next_message")->as_u64());
          after_edit = static_cast<std::int64_t>(answer->find("next_edit")->as_u64());
        }
        std::lock_guard<std::mutex> lock(samples_mutex);
        samples.push_back({ms, first});
        first = false;
      }
      double expected = client_cpu.load();
      const double used = thread_cpu_seconds() - cpu_before;
      // Adds to the total without a lock. When another thread got in first, expected is reloaded
      // with the new total and the sum is formed again.
      while (!client_cpu.compare_exchange_weak(expected, expected + used)) {
      }
    });
  }
  const double cpu_before = process_cpu_seconds();
  for (auto& t : members) t.join();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  // Read once all clients have added their share and before the server stops, so that its shutdown
  // is not counted.
  const double server_cpu = process_cpu_seconds() - cpu_before - client_cpu.load();
  // The server must be told to stop before the join, which would otherwise wait without end.
  http.stop();
  serving.join();

  std::vector<double> all, warm, cold;
  for (const Sample& s : samples) {
    all.push_back(s.ms);
    (s.first ? cold : warm).push_back(s.ms);
  }
  // Takes a copy, as it sorts. With 750 samples p50 is index 375 and p99 index 742; 1.0 would give
  // 750 and is held to 749, the maximum. No samples give 0.
  auto percentile = [](std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
  };
  std::printf("%zu syncs in %.1f s (%d failed)\n", samples.size(), wall, failures.load());
  std::printf("all syncs:   p50 %.2f ms  p99 %.2f ms  max %.2f ms\n", percentile(all, 0.5),
              percentile(all, 0.99), percentile(all, 1.0));
  std::printf("later syncs: p50 %.2f ms  p99 %.2f ms\n", percentile(warm, 0.5),
              percentile(warm, 0.99));
  std::printf("first sync of each member: p50 %.2f ms  max %.2f ms\n", percentile(cold, 0.5),
              percentile(cold, 1.0));
  // The percentage is of one core, so a server busy on several can show more than 100.
  std::printf("server CPU %.2f s over %.1f s (%.1f%% of one core), %.2f ms a sync\n", server_cpu,
              wall, 100.0 * server_cpu / wall,
              samples.empty() ? 0.0 : 1000.0 * server_cpu / static_cast<double>(samples.size()));
  // A single failed sync makes the exit code 1, so a script can tell that the figures leave some
  // out.
  return failures.load() == 0 ? 0 : 1;
}
