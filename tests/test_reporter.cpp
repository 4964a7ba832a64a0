// The event reporter: DSN handling, envelopes, the client's life cycle and
// its sending over HTTP.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "standins/sentry_halyx/dsn.h"
#include "standins/sentry_halyx/envelope.h"
#include "standins/sentry_halyx/options.h"
#include "standins/sentry_halyx/send_worker.h"
#include "standins/sentry_halyx/sentry_halyx.h"
#include "test_support.h"

using SentryHalyx::Dsn;
using SentryHalyx::ParseDsn;
using json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

namespace {

const char kDsn[] = "https://pub123@ingest.example.com/42";

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

struct Post {
    std::string url;
    std::map<std::string, std::string> headers;
    std::string body;
};

// Collects what the client would have sent.
struct Recorder {
    std::mutex mutex;
    std::vector<Post> posts;
    int status = 200;

    SentryHalyx::Transport Transport() {
        return [this](const std::string& url, const std::map<std::string, std::string>& headers,
                      const std::string& body) {
            std::lock_guard<std::mutex> lock(mutex);
            posts.push_back({url, headers, body});
            return status;
        };
    }
    std::vector<Post> Snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return posts;
    }
};

sentry_halyx_options_t* Options(const std::string& dsn, const SentryHalyx::Transport& transport) {
    sentry_halyx_options_t* options = sentry_halyx_options_new();
    sentry_halyx_options_set_dsn(options, dsn.c_str());
    options->transport = transport;
    return options;
}

std::string IdText(const sentry_halyx_uuid_t& id) {
    char text[37];
    sentry_halyx_uuid_as_string(&id, text);
    return text;
}

json EventOf(const std::string& envelope) {
    const auto lines = SplitLines(envelope);
    return lines.size() == 3 ? json::parse(lines[2]) : json();
}

class ReporterTest : public ::testing::Test {
protected:
    void TearDown() override { sentry_halyx_close(); }
};

// ---------------------------------------------------------------------------
TEST(ReporterDsn, AcceptsWellFormedDsns) {
    struct Case {
        const char* text;
        const char* scheme;
        const char* key;
        const char* secret;
        const char* host;
        int port;
        const char* prefix;
        const char* project;
        const char* url;
    };
    const Case cases[] = {
        {"https://abc@o1.ingest.example.com/42", "https", "abc", "", "o1.ingest.example.com", 0, "", "42",
         "https://o1.ingest.example.com/api/42/envelope/"},
        {"http://abc@127.0.0.1:9000/7", "http", "abc", "", "127.0.0.1", 9000, "", "7",
         "http://127.0.0.1:9000/api/7/envelope/"},
        {"https://abc:shh@host/sub/path/99/", "https", "abc", "shh", "host", 0, "/sub/path", "99",
         "https://host/sub/path/api/99/envelope/"},
        {"http://k@[::1]:8080/5", "http", "k", "", "[::1]", 8080, "", "5", "http://[::1]:8080/api/5/envelope/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Dsn dsn;
        ASSERT_TRUE(ParseDsn(c.text, dsn));
        EXPECT_EQ(c.scheme, dsn.scheme);
        EXPECT_EQ(c.key, dsn.publicKey);
        EXPECT_EQ(c.secret, dsn.secretKey);
        EXPECT_EQ(c.host, dsn.host);
        EXPECT_EQ(c.port, dsn.port);
        EXPECT_EQ(c.prefix, dsn.pathPrefix);
        EXPECT_EQ(c.project, dsn.projectId);
        EXPECT_EQ(c.text, dsn.raw);
        EXPECT_EQ(c.url, SentryHalyx::EnvelopeUrl(dsn));
    }
}

TEST(ReporterDsn, RejectsMalformedDsns) {
    const char* bad[] = {
        "",
        "abc@host/42",                   // no scheme
        "ftp://abc@host/42",             // unsupported scheme
        "https://host/42",               // no key
        "https://@host/42",              // empty key
        "https://abc@/42",               // no host
        "https://abc@host",              // no path
        "https://abc@host/",             // no project
        "https://abc@host:/42",          // empty port
        "https://abc@host:0/42",         // port out of range
        "https://abc@host:65536/42",     // port out of range
        "https://abc@host:12ab/42",      // port not numeric
        "https://abc@host:99999999999999999999/42",
        "https://ab c@host/42",          // blank
        "https://abc@host/42?x=1",       // query
        "https://abc@host/42#frag",      // fragment
        "https://abc@host/4\n2",         // control character
        "https://abc@[::1/42",           // unclosed IPv6 literal
        "https://abc@[zz]/42",           // not an IPv6 literal
        "https://a:b:c@host/42",         // stray colon in the secret
        "https://abc@host//42",          // empty path segment
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        Dsn dsn;
        dsn.host = "untouched";
        EXPECT_FALSE(ParseDsn(text, dsn));
        EXPECT_EQ("untouched", dsn.host);
    }
}

TEST(ReporterDsn, EveryTruncationAndByteFlipIsHandled) {
    const std::string good = "https://key:secret@[::1]:443/prefix/123";
    Dsn dsn;
    ASSERT_TRUE(ParseDsn(good, dsn));
    for (std::size_t n = 0; n < good.size(); ++n) {
        Dsn out;
        ParseDsn(good.substr(0, n), out);  // must not crash; result may vary
        for (int b : {0, int('/'), int('@'), int(':'), int('['), int(']'), 0x80, 0xff}) {
            std::string mutated = good;
            mutated[n] = static_cast<char>(b);
            Dsn m;
            if (ParseDsn(mutated, m)) {
                EXPECT_FALSE(m.projectId.empty());
                EXPECT_FALSE(m.host.empty());
            }
        }
    }
}

TEST(ReporterDsn, AuthHeaderNamesClientAndKey) {
    Dsn dsn;
    ASSERT_TRUE(ParseDsn("https://pub123@host/1", dsn));
    EXPECT_EQ("Sentry sentry_version=7, sentry_client=c/1.0, sentry_key=pub123", SentryHalyx::AuthHeader(dsn, "c/1.0"));
    ASSERT_TRUE(ParseDsn("https://pub123:sec@host/1", dsn));
    EXPECT_EQ("Sentry sentry_version=7, sentry_client=c/1.0, sentry_key=pub123, sentry_secret=sec",
              SentryHalyx::AuthHeader(dsn, "c/1.0"));
}

// ---------------------------------------------------------------------------
TEST(ReporterEnvelope, SerializesThreeLinesWithExactLength) {
    json event = {{"event_id", "0123456789abcdef0123456789abcdef"}, {"message", {{"formatted", "a\nb \xc3\xa9"}}}};
    const std::string envelope = SentryHalyx::SerializeEnvelope(event, kDsn);
    const auto lines = SplitLines(envelope);
    ASSERT_EQ(3u, lines.size());
    const json header = json::parse(lines[0]);
    EXPECT_EQ(event["event_id"], header["event_id"]);
    EXPECT_EQ(kDsn, header["dsn"]);
    const json item = json::parse(lines[1]);
    EXPECT_EQ("event", item["type"]);
    EXPECT_EQ(lines[2].size(), item["length"].get<std::size_t>());
    EXPECT_EQ("a\nb \xc3\xa9", json::parse(lines[2])["message"]["formatted"]);
}

TEST(ReporterEnvelope, InvalidUtf8IsReplacedNotFatal) {
    json event = {{"event_id", "x"}, {"message", {{"formatted", std::string("caf\xe9!")}}}};
    const auto lines = SplitLines(SentryHalyx::SerializeEnvelope(event, kDsn));
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("caf\xef\xbf\xbd!", json::parse(lines[2])["message"]["formatted"]);
    EXPECT_EQ(lines[2].size(), json::parse(lines[1])["length"].get<std::size_t>());
}

TEST(ReporterEnvelope, EventTagsWinOverScopeTags) {
    SentryHalyx::EventScope scope;
    scope.tags = {{"a", "scope"}, {"b", "scope"}};
    json event = {{"tags", {{"b", "event"}}}, {"level", "info"}};
    SentryHalyx::PrepareEvent(event, scope);
    EXPECT_EQ("scope", event["tags"]["a"]);
    EXPECT_EQ("event", event["tags"]["b"]);
    EXPECT_EQ("info", event["level"]);
    EXPECT_EQ("native", event["platform"]);
    EXPECT_FALSE(event.contains("release"));
    EXPECT_FALSE(event.contains("breadcrumbs"));
}

// ---------------------------------------------------------------------------
TEST_F(ReporterTest, CapturedEventsCarryScopeAndBreadcrumbs) {
    Recorder recorder;
    sentry_halyx_options_t* options = Options(kDsn, recorder.Transport());
    sentry_halyx_options_set_release(options, "rel-1");
    ASSERT_EQ(0, sentry_halyx_init(options));
    sentry_halyx_set_tag("TESSELSDK_ENV", "QA");
    sentry_halyx_set_tag("pc_name", "box");
    sentry_halyx_add_breadcrumb(sentry_halyx_value_new_breadcrumb("config", "CDN configuration loaded"));

    const sentry_halyx_uuid_t messageId = sentry_halyx_capture_event(
        sentry_halyx_value_new_message_event(SENTRY_HALYX_LEVEL_WARNING, "TesselSDK", "hello"));
    sentry_halyx_value_t exceptionEvent = sentry_halyx_value_new_event();
    sentry_halyx_event_add_exception(exceptionEvent, sentry_halyx_value_new_exception("CDN_Parse_Exception", "bad"));
    const sentry_halyx_uuid_t exceptionId = sentry_halyx_capture_event(exceptionEvent);
    ASSERT_EQ(0, sentry_halyx_flush(5000));

    const auto posts = recorder.Snapshot();
    ASSERT_EQ(2u, posts.size());
    for (const Post& post : posts) {
        EXPECT_EQ("https://ingest.example.com/api/42/envelope/", post.url);
        EXPECT_EQ("Sentry sentry_version=7, sentry_client=sentry.native.halyx/0.8.3, sentry_key=pub123",
                  post.headers.at("X-Sentry-Auth"));
        const json event = EventOf(post.body);
        ASSERT_TRUE(event.is_object());
        EXPECT_EQ("native", event["platform"]);
        EXPECT_EQ("rel-1", event["release"]);
        EXPECT_EQ("production", event["environment"]);
        EXPECT_EQ("QA", event["tags"]["TESSELSDK_ENV"]);
        EXPECT_EQ("box", event["tags"]["pc_name"]);
        ASSERT_EQ(1u, event["breadcrumbs"]["values"].size());
        EXPECT_EQ("config", event["breadcrumbs"]["values"][0]["type"]);
        EXPECT_EQ("CDN configuration loaded", event["breadcrumbs"]["values"][0]["message"]);
        EXPECT_TRUE(event["timestamp"].is_string());
    }
    const json message = EventOf(posts[0].body);
    EXPECT_EQ(IdText(messageId), message["event_id"]);
    EXPECT_EQ(IdText(messageId), json::parse(SplitLines(posts[0].body)[0])["event_id"]);
    EXPECT_EQ("warning", message["level"]);
    EXPECT_EQ("TesselSDK", message["logger"]);
    EXPECT_EQ("hello", message["message"]["formatted"]);
    EXPECT_FALSE(message.contains("exception"));

    const json exception = EventOf(posts[1].body);
    EXPECT_EQ(IdText(exceptionId), exception["event_id"]);
    EXPECT_NE(IdText(messageId), IdText(exceptionId));
    EXPECT_EQ("error", exception["level"]);
    EXPECT_FALSE(exception.contains("message"));
    ASSERT_EQ(1u, exception["exception"]["values"].size());
    EXPECT_EQ("CDN_Parse_Exception", exception["exception"]["values"][0]["type"]);
    EXPECT_EQ("bad", exception["exception"]["values"][0]["value"]);
}

TEST_F(ReporterTest, NothingIsKeptOrSentWhileNotRunning) {
    Recorder recorder;
    const std::string nil = "00000000-0000-0000-0000-000000000000";
    sentry_halyx_add_breadcrumb(sentry_halyx_value_new_breadcrumb("t", "before init"));
    EXPECT_EQ(nil, IdText(sentry_halyx_capture_event(sentry_halyx_value_new_event())));

    ASSERT_EQ(0, sentry_halyx_init(Options(kDsn, recorder.Transport())));
    EXPECT_NE(nil, IdText(sentry_halyx_capture_event(sentry_halyx_value_new_event())));
    EXPECT_EQ(0, sentry_halyx_close());
    ASSERT_EQ(1u, recorder.Snapshot().size());
    EXPECT_FALSE(EventOf(recorder.Snapshot()[0].body).contains("breadcrumbs"));

    EXPECT_EQ(nil, IdText(sentry_halyx_capture_event(
                       sentry_halyx_value_new_message_event(SENTRY_HALYX_LEVEL_INFO, "x", "after close"))));
    EXPECT_EQ(0, sentry_halyx_flush(10));
    EXPECT_EQ(0, sentry_halyx_close());  // twice is harmless
    EXPECT_EQ(1u, recorder.Snapshot().size());
}

TEST_F(ReporterTest, InitFailsWithoutAUsableDsn) {
    testsupport::ScopedEnv noDsn("SENTRY_HALYX_DSN");
    Recorder recorder;
    EXPECT_NE(0, sentry_halyx_init(Options("", recorder.Transport())));
    EXPECT_NE(0, sentry_halyx_init(Options("not a dsn", recorder.Transport())));
    EXPECT_NE(0, sentry_halyx_init(nullptr));
    sentry_halyx_options_t* noSetter = sentry_halyx_options_new();
    EXPECT_NE(0, sentry_halyx_init(noSetter));
    const sentry_halyx_uuid_t id = sentry_halyx_capture_event(sentry_halyx_value_new_event());
    EXPECT_TRUE(sentry_halyx_uuid_is_nil(&id));
}

TEST_F(ReporterTest, EnvironmentFillsUnsetOptions) {
    Recorder recorder;
    testsupport::ScopedEnv dsn("SENTRY_HALYX_DSN", "http://envkey@127.0.0.1:1/77");
    testsupport::ScopedEnv release("SENTRY_HALYX_RELEASE", "env-release");
    testsupport::ScopedEnv environment("SENTRY_HALYX_ENVIRONMENT", "staging");
    sentry_halyx_options_t* options = sentry_halyx_options_new();
    options->transport = recorder.Transport();
    ASSERT_EQ(0, sentry_halyx_init(options));
    sentry_halyx_capture_event(sentry_halyx_value_new_event());
    ASSERT_EQ(0, sentry_halyx_flush(5000));
    sentry_halyx_close();

    // Explicit settings take precedence over the environment.
    options = Options(kDsn, recorder.Transport());
    sentry_halyx_options_set_release(options, "explicit");
    ASSERT_EQ(0, sentry_halyx_init(options));
    sentry_halyx_capture_event(sentry_halyx_value_new_event());
    ASSERT_EQ(0, sentry_halyx_flush(5000));

    const auto posts = recorder.Snapshot();
    ASSERT_EQ(2u, posts.size());
    EXPECT_EQ("http://127.0.0.1:1/api/77/envelope/", posts[0].url);
    EXPECT_EQ("env-release", EventOf(posts[0].body)["release"]);
    EXPECT_EQ("staging", EventOf(posts[0].body)["environment"]);
    EXPECT_EQ("https://ingest.example.com/api/42/envelope/", posts[1].url);
    EXPECT_EQ("explicit", EventOf(posts[1].body)["release"]);
}

TEST_F(ReporterTest, DebugOutputGoesToTheLoggerOnlyWhenEnabled) {
    struct Sink {
        std::mutex mutex;
        std::vector<std::pair<int, std::string>> lines;
    };
    static Sink sink;
    const auto logger = [](sentry_halyx_level_t level, const char* format, va_list args, void*) {
        char buffer[512];
        std::vsnprintf(buffer, sizeof buffer, format, args);
        std::lock_guard<std::mutex> lock(sink.mutex);
        sink.lines.emplace_back(static_cast<int>(level), buffer);
    };
    Recorder recorder;
    recorder.status = 503;

    sentry_halyx_options_t* quiet = Options(kDsn, recorder.Transport());
    sentry_halyx_options_set_logger(quiet, logger, nullptr);
    ASSERT_EQ(0, sentry_halyx_init(quiet));
    sentry_halyx_capture_event(sentry_halyx_value_new_event());
    sentry_halyx_close();
    {
        std::lock_guard<std::mutex> lock(sink.mutex);
        EXPECT_TRUE(sink.lines.empty());
    }

    sentry_halyx_options_t* loud = Options(kDsn, recorder.Transport());
    sentry_halyx_options_set_debug(loud, 1);
    sentry_halyx_options_set_logger(loud, logger, nullptr);
    ASSERT_EQ(0, sentry_halyx_init(loud));
    const std::string id = IdText(sentry_halyx_capture_event(sentry_halyx_value_new_event()));
    sentry_halyx_close();

    std::lock_guard<std::mutex> lock(sink.mutex);
    bool captured = false;
    bool failed = false;
    for (const auto& line : sink.lines) {
        if (line.second.find(id) != std::string::npos) captured = true;
        if (line.second.find("status 503") != std::string::npos) {
            failed = true;
            EXPECT_EQ(SENTRY_HALYX_LEVEL_WARNING, line.first);
        }
    }
    EXPECT_TRUE(captured);
    EXPECT_TRUE(failed);
}

TEST_F(ReporterTest, SampleRateZeroDropsEveryEvent) {
    Recorder recorder;
    sentry_halyx_options_t* options = Options(kDsn, recorder.Transport());
    sentry_halyx_options_set_sample_rate(options, 0.0);
    ASSERT_EQ(0, sentry_halyx_init(options));
    for (int i = 0; i < 20; ++i) {
        const sentry_halyx_uuid_t id = sentry_halyx_capture_event(sentry_halyx_value_new_event());
        EXPECT_TRUE(sentry_halyx_uuid_is_nil(&id));
    }
    sentry_halyx_close();
    EXPECT_TRUE(recorder.Snapshot().empty());
}

TEST_F(ReporterTest, InitCreatesTheDatabaseFolderRelativeToTheCurrentDirectory) {
    namespace fs = std::filesystem;
    const std::string name = "reporter-db-" + std::to_string(Clock::now().time_since_epoch().count());
    const fs::path expected = fs::current_path() / name / "nested";
    Recorder recorder;
    sentry_halyx_options_t* options = Options(kDsn, recorder.Transport());
    sentry_halyx_options_set_database_path(options, (name + "/nested").c_str());
    ASSERT_EQ(0, sentry_halyx_init(options));
    EXPECT_TRUE(fs::is_directory(expected));
    sentry_halyx_close();
    fs::remove_all(fs::current_path() / name);

    // A path that cannot be a folder (it is a file) fails the start.
    const std::string file = name + ".file";
    { std::FILE* f = std::fopen(file.c_str(), "w"); ASSERT_NE(nullptr, f); std::fclose(f); }
    options = Options(kDsn, recorder.Transport());
    sentry_halyx_options_set_database_path(options, file.c_str());
    EXPECT_NE(0, sentry_halyx_init(options));
    fs::remove(file);
}

TEST_F(ReporterTest, BreadcrumbsKeepTheLastHundred) {
    Recorder recorder;
    ASSERT_EQ(0, sentry_halyx_init(Options(kDsn, recorder.Transport())));
    for (int i = 0; i < 150; ++i) {
        sentry_halyx_add_breadcrumb(sentry_halyx_value_new_breadcrumb("t", std::to_string(i).c_str()));
    }
    sentry_halyx_capture_event(sentry_halyx_value_new_event());
    ASSERT_EQ(0, sentry_halyx_flush(5000));
    const json crumbs = EventOf(recorder.Snapshot().at(0).body)["breadcrumbs"]["values"];
    ASSERT_EQ(100u, crumbs.size());
    EXPECT_EQ("50", crumbs.front()["message"]);
    EXPECT_EQ("149", crumbs.back()["message"]);
}

// ---------------------------------------------------------------------------
// A transport that blocks until released, to hold the worker in a post.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::vector<std::string> ids;

    SentryHalyx::Transport Transport() {
        return [this](const std::string&, const std::map<std::string, std::string>&, const std::string& body) {
            std::unique_lock<std::mutex> lock(mutex);
            ids.push_back(json::parse(SplitLines(body)[0])["event_id"].get<std::string>());
            cv.wait(lock, [this] { return open; });
            return 200;
        };
    }
    void Open() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

TEST_F(ReporterTest, FullQueueDropsTheOldestEvents) {
    Gate gate;
    ASSERT_EQ(0, sentry_halyx_init(Options(kDsn, gate.Transport())));
    const std::string first = IdText(sentry_halyx_capture_event(sentry_halyx_value_new_event()));
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        std::lock_guard<std::mutex> lock(gate.mutex);
        return gate.ids.size() == 1;
    }));
    std::vector<std::string> queued;
    for (int i = 0; i < 130; ++i) queued.push_back(IdText(sentry_halyx_capture_event(sentry_halyx_value_new_event())));
    gate.Open();
    ASSERT_EQ(0, sentry_halyx_flush(10000));

    std::lock_guard<std::mutex> lock(gate.mutex);
    ASSERT_EQ(101u, gate.ids.size());  // the one in flight and a full queue
    EXPECT_EQ(first, gate.ids[0]);
    EXPECT_EQ(queued[30], gate.ids[1]);
    EXPECT_EQ(queued.back(), gate.ids.back());
}

TEST_F(ReporterTest, FlushAndCloseAreBoundedWhileAPostHangs) {
    Gate gate;
    ASSERT_EQ(0, sentry_halyx_init(Options(kDsn, gate.Transport())));
    sentry_halyx_capture_event(sentry_halyx_value_new_event());
    sentry_halyx_capture_event(sentry_halyx_value_new_event());

    auto start = Clock::now();
    EXPECT_EQ(1, sentry_halyx_flush(100));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));

    start = Clock::now();
    EXPECT_EQ(0, sentry_halyx_close());
    const auto closeTime = Clock::now() - start;
    EXPECT_GE(closeTime, std::chrono::milliseconds(1900));
    EXPECT_LT(closeTime, std::chrono::milliseconds(3500));

    // The detached sender ends once its post returns and sends nothing more.
    EXPECT_EQ(1, SentryHalyx::SendWorker::LiveThreads());
    gate.Open();
    EXPECT_TRUE(testsupport::WaitUntil([] { return SentryHalyx::SendWorker::LiveThreads() == 0; }));
    std::lock_guard<std::mutex> lock(gate.mutex);
    EXPECT_EQ(1u, gate.ids.size());
}

TEST_F(ReporterTest, CloseJoinsAnIdleSenderAtOnce) {
    Recorder recorder;
    ASSERT_EQ(0, sentry_halyx_init(Options(kDsn, recorder.Transport())));
    sentry_halyx_capture_event(sentry_halyx_value_new_event());
    const auto start = Clock::now();
    sentry_halyx_close();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(0, SentryHalyx::SendWorker::LiveThreads());
    EXPECT_EQ(1u, recorder.Snapshot().size());
}

TEST_F(ReporterTest, ConcurrentCapturesAndCloseAreSafe) {
    Recorder recorder;
    ASSERT_EQ(0, sentry_halyx_init(Options(kDsn, recorder.Transport())));
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                sentry_halyx_set_tag("k", "v");
                sentry_halyx_add_breadcrumb(sentry_halyx_value_new_breadcrumb("t", "m"));
                const sentry_halyx_uuid_t id = sentry_halyx_capture_event(sentry_halyx_value_new_event());
                if (!sentry_halyx_uuid_is_nil(&id)) accepted.fetch_add(1);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sentry_halyx_close();
    for (auto& thread : threads) thread.join();
    EXPECT_LE(recorder.Snapshot().size(), static_cast<std::size_t>(accepted.load()));
    EXPECT_EQ(0, SentryHalyx::SendWorker::LiveThreads());
}

// ---------------------------------------------------------------------------
// Over the library's HTTP client, against the service double.
std::string DoubleDsn(const std::string& project) {
    const std::string server = testsupport::ServerUrl();  // http://127.0.0.1:PORT
    return "http://pubkey@" + server.substr(std::string("http://").size()) + "/" + project;
}

TEST_F(ReporterTest, EnvelopeArrivesAtTheIngestionEndpoint) {
    testsupport::ResetServer();
    sentry_halyx_options_t* options = sentry_halyx_options_new();
    sentry_halyx_options_set_dsn(options, DoubleDsn("42").c_str());
    ASSERT_EQ(0, sentry_halyx_init(options));
    sentry_halyx_set_tag("TESSELSDK_GAME_ID", "G1");
    const std::string id = IdText(sentry_halyx_capture_event(
        sentry_halyx_value_new_message_event(SENTRY_HALYX_LEVEL_INFO, "TesselSDK", "over the wire")));
    EXPECT_EQ(0, sentry_halyx_flush(10000));

    const auto requests = testsupport::WaitForRequests("/api/", 1);
    ASSERT_EQ(1u, requests.size());
    const auto& request = requests[0];
    EXPECT_EQ("POST", request.method);
    EXPECT_EQ("/api/42/envelope/", request.path);
    EXPECT_EQ("application/x-sentry-envelope", request.Header("Content-Type"));
    EXPECT_EQ("Sentry sentry_version=7, sentry_client=sentry.native.halyx/0.8.3, sentry_key=pubkey",
              request.Header("X-Sentry-Auth"));
    const auto lines = SplitLines(request.body);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(id, json::parse(lines[0])["event_id"]);
    const json event = json::parse(lines[2]);
    EXPECT_EQ("over the wire", event["message"]["formatted"]);
    EXPECT_EQ("G1", event["tags"]["TESSELSDK_GAME_ID"]);
}

TEST_F(ReporterTest, UnreachableServerNeverHangsTheHost) {
    // A refused port: posts fail fast, close joins the sender.
    sentry_halyx_options_t* options = sentry_halyx_options_new();
    sentry_halyx_options_set_dsn(options, "http://k@127.0.0.1:1/9");
    ASSERT_EQ(0, sentry_halyx_init(options));
    sentry_halyx_capture_event(sentry_halyx_value_new_event());
    auto start = Clock::now();
    sentry_halyx_flush(100);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
    start = Clock::now();
    sentry_halyx_close();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3500));
    EXPECT_TRUE(testsupport::WaitUntil([] { return SentryHalyx::SendWorker::LiveThreads() == 0; },
                                       std::chrono::seconds(20)));

    // A server that accepts and never answers.
    testsupport::ResetServer();
    testsupport::AddRoute({{"prefix", "/api/"}, {"mode", "hang"}});
    options = sentry_halyx_options_new();
    sentry_halyx_options_set_dsn(options, DoubleDsn("9").c_str());
    ASSERT_EQ(0, sentry_halyx_init(options));
    sentry_halyx_capture_event(sentry_halyx_value_new_event());
    start = Clock::now();
    EXPECT_NE(0, sentry_halyx_flush(100));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
    start = Clock::now();
    sentry_halyx_close();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3500));
    // The post in flight ends by its own timeouts.
    EXPECT_TRUE(testsupport::WaitUntil([] { return SentryHalyx::SendWorker::LiveThreads() == 0; },
                                       std::chrono::seconds(20)));
    testsupport::ResetServer();
}

}  // namespace
