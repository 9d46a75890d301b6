/*
 * These tests exercise the access log from its parts up to a whole client call: the template
 * renderer and cost formatter, a CallLog and Logger fed by hand, and a Client whose fake transport
 * supplies the answers. Output goes to string streams, so the written lines and the last rendered
 * message can be compared. A sensitive value is planted in requests and answers, and the checks
 * make sure that it reaches neither. The channel name is shared by the whole process, so a test
 * that changes it has to put it back.
 */
#include "sdk/access_logger.hpp"

#include "base/system.hpp"
#include "sdk/client.hpp"
#include "sdk/testing/fake_transport.hpp"
#include "sdk/utils/environment.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <regex>
#include <sstream>

namespace kelp::sdk {
namespace {

TEST(AccessLogTest, RendersTemplates) {
  std::map<std::string, std::string> fields;
  // A known variable with an empty value renders as nothing, while a name missing from the map
  // stays in the text. That is why "{code}{code} {unknown} {error}" gives "200200 {unknown} " with
  // its trailing space.
  for (auto name : kLogVariables) fields[std::string(name)] = "";
  fields["{time}"] = "2024-01-02 03:04:05";
  fields["{channel}"] = "CorvidCloud";
  fields["{method}"] = "POST";
  fields["{uri}"] = "/?A=1";
  fields["{version}"] = "1.1";
  fields["{code}"] = "200";
  fields["{cost}"] = "1.500ms";
  fields["{hostname}"] = "box";
  EXPECT_EQ(RenderLogTemplate(kDefaultLoggerTemplate, fields),
            "2024-01-02 03:04:05 CorvidCloud: \"POST /?A=1 HTTP/1.1\" 200 1.500ms box");
  EXPECT_EQ(RenderLogTemplate("{code}{code} {unknown} {error}", fields), "200200 {unknown} ");
  // Values are written as they are, even when they hold a variable's name.
  fields["{error}"] = "bad {res_headers} {code}";
  // Both names inside the value of {error} are known variables, so replacing one variable after
  // another over the whole text would expand them too.
  fields["{res_headers}"] = "{\"X\":[\"1\"]}";
  EXPECT_EQ(RenderLogTemplate("{error}|{res_headers}", fields), "bad {res_headers} {code}|{\"X\":[\"1\"]}");
}

TEST(AccessLogTest, FormatsCosts) {
  using namespace std::chrono;
  // The unit grows with the value: 12345 microseconds become 12.345ms and 1500 milliseconds
  // 1.500s. From milliseconds up there are three decimals, even when they are zeros.
  EXPECT_EQ(FormatCost(nanoseconds(999)), "999ns");
  EXPECT_EQ(FormatCost(microseconds(850)), "850µs");
  EXPECT_EQ(FormatCost(microseconds(12345)), "12.345ms");
  EXPECT_EQ(FormatCost(milliseconds(1500)), "1.500s");
}

// A client and a request that are ready to send. The client shares the fake transport, so a reply
// that a test queues on it later is the one the next call receives.
struct LoggedCall {
  std::shared_ptr<testing::FakeTransport> fake = std::make_shared<testing::FakeTransport>();
  Client client;
  std::shared_ptr<requests::CommonRequest> request = requests::NewCommonRequest();

  LoggedCall() {
    auto config = NewConfig();
    config->WithHttpTransport(fake);
    EXPECT_TRUE(
        client.InitWithOptions("r1", config, std::make_shared<const auth::AccessKeyCredential>("id", "sk")));
    client.EndpointType = "regional";
    request->Base().Method = "POST";
    request->Base().Scheme = "https";
    request->Product = "tarn";
    request->ApiName = "CreateVirtualNode";
    // The log tests search for this value: it may not turn up in any line or message they read.
    request->GetQueryParams()["KubeConfig"] = "c2VjcmV0";
  }
};

TEST(AccessLogTest, NoLoggerUntilOneIsAskedFor) {
  utils::ScopedEnvironment env({{"KELPCTL_SERVICE_DOMAIN", "example.test"}});
  LoggedCall call;
  // No reply is queued here, and the fake then answers with success.
  ASSERT_TRUE(call.client.ProcessCommonRequest(*call.request));
  EXPECT_EQ(call.client.GetLogger(), nullptr);
  // The order of these checks matters: GetLoggerMsg creates the logger as a side effect, so
  // GetLogger returns null only before it.
  EXPECT_EQ(call.client.GetLoggerMsg(), "") << "creates the default logger";
  ASSERT_NE(call.client.GetLogger(), nullptr);
  EXPECT_EQ(call.client.GetTemplate(), kDefaultLoggerTemplate);
}

TEST(AccessLogTest, WritesOneLinePerCallWithMaskedFields) {
  utils::ScopedEnvironment env({{"KELPCTL_SERVICE_DOMAIN", "example.test"}});
  LoggedCall call;
  std::ostringstream out;
  call.client.SetLogger("", "", &out, "");
  // The answer repeats the sensitive value in its message, so masking has to cover what the server
  // says as well as what was sent. The call fails, yet its line is still written.
  call.fake->Replies.push_back(
      testing::FakeTransport::Answer(404, R"({"Code":"NotFound","Message":"KubeConfig=c2VjcmV0"})"));
  ASSERT_FALSE(call.client.ProcessCommonRequest(*call.request));
  const std::string host = HostName();
  const std::string line = out.str();
  // "[INFO]client.cpp:<line>: <local time> CorvidCloud: "POST <uri> HTTP/1.1" 404 <cost> <host>"
  EXPECT_TRUE(line.starts_with("[INFO]client.cpp:")) << line;
  const auto channel = line.find(" CorvidCloud: \"POST /?");
  ASSERT_NE(channel, std::string::npos) << line;
  // The time is the 19 characters before the channel, as in "2024-01-02 03:04:05". It is measured
  // back from the channel because the source line number in front of it can vary in length.
  const std::string time = line.substr(channel - 19, 19);
  EXPECT_EQ(time.size(), 19u);
  EXPECT_EQ(time[4], '-');
  EXPECT_EQ(time[10], ' ');
  EXPECT_EQ(time[13], ':');
  EXPECT_NE(line.find(" HTTP/1.1\" 404 "), std::string::npos) << line;
  // The ampersands on both sides show that the mask replaces the value alone and leaves the
  // neighbouring parameters in place.
  EXPECT_NE(line.find("&KubeConfig=******&"), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with(std::string(" ") + host + "\n")) << line;
  EXPECT_EQ(line.find("c2VjcmV0"), std::string::npos);

  // The new template applies from the next call on, without setting the logger again.
  call.client.SetTemplate("{error}|{req_headers}|{target}");
  call.fake->Replies.push_back(
      testing::FakeTransport::Answer(404, R"({"Code":"NotFound","Message":"KubeConfig=c2VjcmV0"})"));
  ASSERT_FALSE(call.client.ProcessCommonRequest(*call.request));
  const std::string message = call.client.GetLoggerMsg();
  EXPECT_EQ(message.rfind("SDK.ServerError\nErrorCode: NotFound", 0), 0u) << message;
  EXPECT_NE(message.find("|{\"Accept-Encoding\":[\"identity\"],"), std::string::npos) << message;
  // The target is the slash followed directly by the query, without the question mark that {uri}
  // has.
  EXPECT_NE(message.find("|/AccessKeyId=id&Action=CreateVirtualNode&"), std::string::npos) << message;
  EXPECT_EQ(message.find("c2VjcmV0"), std::string::npos);

  call.client.CloseLogger();
  // Emptying the stream drops the lines of the first two calls, so any text found below would come
  // from the third.
  out.str("");
  ASSERT_TRUE(call.client.ProcessCommonRequest(*call.request));
  EXPECT_EQ(out.str(), "") << "a closed logger writes nothing";
  // The third call succeeds, so its message can't begin with the server error that the previous
  // one holds.
  EXPECT_NE(call.client.GetLoggerMsg(), message) << "but still renders";
}

TEST(AccessLogTest, CallLogRecordsAnAttemptMasked) {
  const utils::SensitiveParams sensitive = {"KubeConfig"};
  CallLog log(sensitive);
  transport::HttpRequest sent;
  sent.Method = "POST";
  sent.Url = "https://tarn.r1.example:8443/?Action=X&KubeConfig=c2VjcmV0&b=1";
  // Three cases in one list: a header named like a sensitive parameter loses its whole value, a
  // value containing "KubeConfig=" loses only the part after it, and the two X-Echo entries are
  // joined in one array in their order.
  sent.Headers = {{"KubeConfig", "anything"}, {"X-Echo", "KubeConfig=c2VjcmV0"}, {"X-Echo", "two"}};
  log.RecordAttempt(sent, 0);
  // The second argument lists secret texts to mask wherever they occur, without a parameter name:
  // "said 0123456789abcdef" becomes "said ******".
  log.RecordAnswer({"HTTP/1.1", 404, "Not Found", {{"X-Seen", "said 0123456789abcdef"}}, ""},
                   {"0123456789abcdef"});
  log.RecordCost(std::chrono::microseconds(850));
  std::ostringstream out;
  Logger logger("", &out,
                "{host}|{method}|{uri}|{target}|{version}|{req_headers}|{code}|{res_headers}|{cost}|{error}");
  // Without flags the line has no file name or line number, so it can be compared exactly.
  logger.SetFlags(0);
  log.printLog(&logger, Error("failed: KubeConfig=c2VjcmV0"));
  EXPECT_EQ(
      logger.lastLogMsg,
      "tarn.r1.example:8443|POST|/?Action=X&KubeConfig=******&b=1|/Action=X&KubeConfig=******&b=1|1.1|"
      R"({"KubeConfig":["******"],"X-Echo":["KubeConfig=******","two"]}|404|{"X-Seen":["said ******"]}|)"
      "850µs|failed: KubeConfig=******");
  EXPECT_EQ(out.str(), "[INFO]" + logger.lastLogMsg + "\n");
  EXPECT_EQ(log.Fields().at("{pid}"), std::to_string(getpid()));
  EXPECT_EQ(log.Fields().at("{channel}"), LoggerChannel());

  // Reset also blanks {pid} and {channel}, which were filled just above.
  log.Reset();
  for (const auto& [name, value] : log.Fields()) EXPECT_EQ(value, "") << name;
  log.printLog(nullptr, std::nullopt);
  EXPECT_EQ(log.Fields().at("{error}"), "") << "no error given, none recorded";
  EXPECT_NE(log.Fields().at("{time}"), "") << "the times are set even without a logger";
}

TEST(AccessLogTest, ChannelIsProcessWide) {
  Client client;
  std::ostringstream out;
  client.SetLogger("debug", "MyChannel", &out, "{channel}");
  EXPECT_EQ(LoggerChannel(), "MyChannel");
  client.GetLogger()->Print("hello");
  EXPECT_EQ(out.str().rfind("[DEBUG]access_logger_test.cpp:", 0), 0u) << out.str();
  // The name would otherwise outlast this client and show up in tests that run later in the same
  // process.
  SetLoggerChannel("CorvidCloud");
}

TEST(LineLoggerTest, FlagsChooseWhatALineCarries) {
  struct Case {
    const char* name;
    unsigned flags;
    std::string pattern;  // the whole line
  };
  const std::string here = R"(access_logger_test\.cpp:[0-9]+: )";
  // The long path pattern needs the compiler to record an absolute path without spaces that has an
  // sdk directory in it.
  const Case cases[] = {
      {"default: file name and line", kLogShortFile, R"(\[WARN\])" + here + "hello\n"},
      {"nothing", 0, R"(\[WARN\]hello\n)"},
      {"date and time", kLogDate | kLogTime,
       R"(\[WARN\][0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} hello\n)"},
      {"path of the file", kLogLongFile, R"(\[WARN\]/[^ ]*/sdk/)" + here + "hello\n"},
      {"the short name wins", kLogLongFile | kLogShortFile, R"(\[WARN\])" + here + "hello\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    Logger logger("warn", &out, "");
    // The first case leaves the flags alone, so the check below also proves the constructor's
    // default.
    if (c.flags != kLogShortFile) logger.SetFlags(c.flags);
    EXPECT_EQ(logger.Flags(), c.flags);
    logger.Print("hello");
    // regex_match has to cover the whole text, so an extra character or a second line fails the
    // case.
    EXPECT_TRUE(std::regex_match(out.str(), std::regex(c.pattern))) << out.str();
  }
}

TEST(LineLoggerTest, FatalExitsAndPanicAbortsAfterTheLine) {
  // The death tests run the logger in a child; its line goes to standard
  // error there, where the test reads it.
  EXPECT_EXIT(Logger("", &std::cerr, "").Fatalf(std::source_location::current(), "gone {}", 1),
              ::testing::ExitedWithCode(1), R"(\[INFO\]access_logger_test\.cpp:[0-9]+: gone 1)");
  // EXPECT_DEATH accepts a signal or any non-zero exit code, whereas the check above asks for exit
  // code 1.
  EXPECT_DEATH(Logger("", &std::cerr, "").Panic("broken"),
               R"(\[INFO\]access_logger_test\.cpp:[0-9]+: broken)");
}

}  // namespace
}  // namespace kelp::sdk
