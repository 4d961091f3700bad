// Calendar passes against the local HTTPS fake of Microsoft Graph and Google
// Calendar, through the real writers and URLSession: a first sync of 2,000
// future events into an empty calendar, the same feed again (a requested pass,
// then a timer tick), and a feed with 20 changed events. For each pass it
// prints the requests the fake saw (listing vs writes), the wall time and the
// TLS handshakes, counted by the client (URLSession::connectionsOpened) and by
// the fake (connections accepted). One kept-alive connection should serve a
// whole pass.
//
// The feed is generated in process: this measures the writing half of a sync,
// not the download or the parse. The heartbeat marker is switched off so the
// figures hold feed events only; --heartbeat leaves it on (one more write in
// the first pass, riding the same connection).
//
// Usage: sync_pass_bench [events] [--rounds=N] [--heartbeat]
// (default 2000 events, 3 rounds; needs python3 and openssl)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>

#include "core/base/AppPaths.hpp"
#include "core/base/Clock.hpp"
#include "core/base/FeedClock.hpp"
#include "core/base/Providers.hpp"
#include "core/base/SettingsStore.hpp"
#include "core/base/Sleeper.hpp"
#include "core/calendars/GoogleWriter.hpp"
#include "core/calendars/GraphWriter.hpp"
#include "core/edition/Product.hpp"
#include "core/feed/FeedCheck.hpp"
#include "core/feed/FeedModel.hpp"
#include "core/net/URLSession.hpp"
#include "core/sync/CalendarPass.hpp"
#include "support/FakeServices.hpp"
#include "support/FixedTokenProvider.hpp"
#include "support/LogCapture.hpp"
#include "support/TempDir.hpp"

#include "BuildCheck.hpp"

namespace {

using namespace zorvimate;
using test::FakeIssuer;
using test::FakeService;
using test::FakeServices;

// Hands the writer's calls to a session the benchmark also holds, so the
// session's connection count can still be read once the pass has dropped its
// writer.
class HeldSession final : public HttpClient {
public:
    explicit HeldSession(std::shared_ptr<URLSession> session) : session_(std::move(session)) {}
    HttpResponse send(const HttpRequest& request, std::stop_token stop) override {
        return session_->send(request, std::move(stop));
    }

private:
    std::shared_ptr<URLSession> session_;
};

// Pauses only if the server asks for them (it should not); counted so a
// retry shows in the output instead of hiding in the time.
class CountingSleeper final : public Sleeper {
public:
    void sleep(double seconds) override {
        ++count;
        real.sleep(seconds);
    }
    int count = 0;

private:
    CancellableSleeper real;
};

struct Figures {
    std::string pass;
    SyncResult result = SyncResult::failed;
    int listing = 0;
    int writes = 0;
    int other = 0;
    double millis = 0;
    double cpuMillis = 0;
    std::int64_t clientConnections = 0;
    int serverConnections = 0;
    int sessions = 0;
    int sleeps = 0;
};

// User and system CPU time of this process so far: the client's share of a
// pass, apart from the fake's (a child process, not counted until reaped).
double cpuMillis() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

const char* resultText(SyncResult result) {
    switch (result) {
        case SyncResult::ok: return "ok";
        case SyncResult::failed: return "failed";
        case SyncResult::noCalendar: return "noCalendar";
        case SyncResult::needsSignIn: return "needsSignIn";
        case SyncResult::disabled: return "disabled";
        case SyncResult::stopped: return "stopped";
    }
    return "?";
}

// Future events from tomorrow on, three a day, with texts of the length a
// real schedule has.
std::vector<CalEvent> feedEvents(int count, const WallTime& now) {
    std::vector<CalEvent> events;
    events.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const WallTime start = now.startOfDay().addingDays(1 + i / 3).addingHours(7 + (i % 3) * 4);
        events.emplace_back("bench-" + std::to_string(i) + "@feed.example.com", "Flight LH" + std::to_string(100 + i),
                            "", "Report 06:15, gate B" + std::to_string(i % 60) + ", crew room level 2.", start,
                            start.addingHours(2), false, std::nullopt);
    }
    return events;
}

// Every 100th event gets a new summary: 20 changes in 2,000.
std::vector<CalEvent> withChanges(std::vector<CalEvent> events, int changes) {
    const std::size_t step = std::max<std::size_t>(1, events.size() / static_cast<std::size_t>(changes));
    int changed = 0;
    for (std::size_t i = 0; i < events.size() && changed < changes; i += step, ++changed) {
        events[i].summary = events[i].summary.str() + " (moved gate)";
    }
    return events;
}

class ProviderBench {
public:
    ProviderBench(FakeServices& fake, const ProviderDef& def, const Clock& clock, bool heartbeat)
        : fake_(fake),
          def_(def),
          service_(def.id == "google" ? FakeService::google : FakeService::graph),
          listener_(def.id == "google" ? "google" : "graph"),
          clock_(clock),
          token_(def.id,
                 fake.issueTokens(def.id == "google" ? FakeIssuer::google : FakeIssuer::microsoft).accessToken) {
        calendarId_ = fake_.addCalendar(service_, "Bench");
        settings_.set(def_.settingKey, "1");
        settings_.set(CalendarPass::calendarIdKey(def_), calendarId_);
        settings_.set(CalendarPass::calendarNameKey(def_), "Bench");
        settings_.set("Heartbeat", heartbeat ? "1" : "0");
        settings_.set("NotifyEnabled", "0");
    }

    Figures pass(const std::string& name, const std::vector<CalEvent>& events, bool requested, const WallTime& now) {
        fake_.clearRequests();
        sessions_.clear();
        sleeper_.count = 0;
        const int acceptedBefore = acceptedConnections();

        CalendarPass calendarPass(def_, PassContext{settings_, paths_, "bench", PassHooks{}},
                                  [this] { return connect(); }, sleeper_, clock_, Product::general());
        const FeedCheck check(static_cast<int>(events.size()), static_cast<int>(events.size()), 0, 0, true, false,
                              {});
        const double cpuStarted = cpuMillis();
        const auto started = std::chrono::steady_clock::now();
        const SyncResult result = calendarPass.run(events, check, false, requested, now);
        const auto ended = std::chrono::steady_clock::now();
        const double cpuEnded = cpuMillis();

        Figures figures;
        figures.pass = name;
        figures.result = result;
        figures.millis = std::chrono::duration<double, std::milli>(ended - started).count();
        figures.cpuMillis = cpuEnded - cpuStarted;
        for (const auto& request : fake_.requests()) {
            if (request.listener != listener_) {
                ++figures.other;
            } else if (request.method == "GET") {
                ++figures.listing;
            } else {
                ++figures.writes;
            }
        }
        for (const auto& session : sessions_) figures.clientConnections += session->connectionsOpened();
        figures.sessions = static_cast<int>(sessions_.size());
        figures.serverConnections = acceptedConnections() - acceptedBefore;
        figures.sleeps = sleeper_.count;
        return figures;
    }

    [[nodiscard]] std::size_t eventsInCalendar() { return fake_.events(service_, calendarId_).size(); }

private:
    std::unique_ptr<CalendarWriter> connect() {
        CloudWriterSetup setup;
        setup.makeSession = [this](const URLSessionConfiguration& configuration) -> std::unique_ptr<HttpClient> {
            auto session = std::make_shared<URLSession>(configuration);
            sessions_.push_back(session);
            return std::make_unique<HeldSession>(session);
        };
        setup.configure = [this](URLSessionConfiguration& configuration) { configuration.caFile = fake_.caFile(); };
        setup.model = FeedModel::general();
        setup.productName = Product::general().name;
        if (service_ == FakeService::google) {
            setup.baseURL = fake_.googleCalendarBase();
            return std::make_unique<GoogleWriter>(token_, clock_, std::move(setup));
        }
        setup.baseURL = fake_.graphBase();
        return std::make_unique<GraphWriter>(token_, clock_, std::move(setup));
    }

    int acceptedConnections() {
        int total = 0;
        for (const auto& [listener, count] : fake_.connections()) total += count;
        return total;
    }

    FakeServices& fake_;
    ProviderDef def_;
    FakeService service_;
    std::string listener_;
    const Clock& clock_;
    test::FixedTokenProvider token_;
    std::string calendarId_;
    test::TempDir dir_;
    AppPaths paths_{dir_.path(), Product::general().name};
    SettingsStore settings_{paths_.settingsFile()};
    CountingSleeper sleeper_;
    std::vector<std::shared_ptr<URLSession>> sessions_;
};

// The same counts in every round; times differ.
bool sameCounts(const Figures& a, const Figures& b) {
    return a.result == b.result && a.listing == b.listing && a.writes == b.writes && a.other == b.other &&
           a.clientConnections == b.clientConnections && a.serverConnections == b.serverConnections &&
           a.sessions == b.sessions && a.sleeps == b.sleeps;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// One line per pass: the counts of the first round (every round must agree),
// median and spread of the times.
bool printRow(const std::string& provider, const std::vector<Figures>& rounds) {
    const Figures& f = rounds.front();
    std::vector<double> wall;
    std::vector<double> cpu;
    bool agree = true;
    for (const auto& round : rounds) {
        wall.push_back(round.millis);
        cpu.push_back(round.cpuMillis);
        agree = agree && sameCounts(f, round);
    }
    const auto [least, most] = std::minmax_element(wall.begin(), wall.end());
    std::printf("%-8s %-24s %-6s %7d %6d %8.0f %6.0f-%-6.0f %6.0f %9lld %7d\n", provider.c_str(), f.pass.c_str(),
                resultText(f.result), f.listing, f.writes, median(wall), *least, *most, median(cpu),
                static_cast<long long>(f.clientConnections), f.serverConnections);
    if (f.other != 0) std::printf("         ! %d request(s) reached another listener\n", f.other);
    if (f.sessions > 1) std::printf("         ! the pass made %d sessions\n", f.sessions);
    if (f.sleeps != 0) std::printf("         ! %d retry pause(s) were asked for\n", f.sleeps);
    if (!agree) std::printf("         ! the rounds disagree on the counts\n");
    return agree && f.result == SyncResult::ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (!zorvimate::bench::releaseBuildOrSay()) return 1;
    int count = 2000;
    int rounds = 3;
    bool heartbeat = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--heartbeat") {
            heartbeat = true;
        } else if (arg.rfind("--rounds=", 0) == 0) {
            rounds = std::atoi(arg.c_str() + 9);
        } else {
            count = std::atoi(arg.c_str());
        }
    }
    if (count < 20 || rounds < 1) {
        std::fprintf(stderr, "usage: sync_pass_bench [events >= 20] [--rounds=N] [--heartbeat]\n");
        return 2;
    }
    const int changes = 20;

    try {
        // The passes log as they would in the app; kept out of the output.
        test::LogCapture log;
        const SystemClock clock;
        const WallTime now = FeedClock::now(clock);
        const std::vector<CalEvent> feed = feedEvents(count, now);
        const std::vector<CalEvent> changed = withChanges(feed, changes);
        const std::size_t expectedHeld = feed.size() + (heartbeat ? 1 : 0);

        std::printf("Calendar passes against the local TLS fake on 127.0.0.1, real writers and URLSession.\n");
        std::printf("The feed (%d future events) is generated in process: this measures writing, not parsing.\n",
                    count);
        std::printf("Heartbeat marker %s. %d rounds, each into a new empty calendar; wall: median and range.\n",
                    heartbeat ? "on" : "off", rounds);
        std::printf("cpu: median, this process only (the fake is python in its own process).\n");
        std::printf("Handshakes: client = URLSession::connectionsOpened(), fake = TLS connections accepted.\n\n");
        std::printf("%-8s %-24s %-6s %7s %6s %8s %13s %6s %9s %7s\n", "provider", "pass", "result", "listing",
                    "writes", "wall ms", "range ms", "cpu ms", "hs client", "hs fake");

        bool allOk = true;
        for (const ProviderDef* def : {&Providers::outlook, &Providers::google}) {
            std::vector<std::vector<Figures>> passes(4);
            for (int round = 0; round < rounds; ++round) {
                // A fresh fake each round, so no round lists what an earlier one left.
                FakeServices fake;
                ProviderBench bench(fake, *def, clock, heartbeat);
                passes[0].push_back(bench.pass("first sync, requested", feed, true, now));
                passes[1].push_back(bench.pass("unchanged, requested", feed, true, now));
                passes[2].push_back(bench.pass("unchanged, timer tick", feed, false, now));
                passes[3].push_back(bench.pass(std::to_string(changes) + " changed, timer tick", changed, false, now));
                const std::size_t held = bench.eventsInCalendar();
                if (held != expectedHeld) {
                    std::printf("         ! the calendar holds %zu events, not %zu\n", held, expectedHeld);
                    allOk = false;
                }
            }
            for (const auto& pass : passes) allOk = printRow(def->id, pass) && allOk;
        }
        if (!allOk) {
            const auto lines = log.lines();
            std::printf("\nA pass did not end as expected; the last log lines:\n");
            for (std::size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i) {
                std::printf("  %s\n", lines[i].c_str());
            }
            return 1;
        }
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sync_pass_bench: %s\n", error.what());
        return 1;
    }
}
