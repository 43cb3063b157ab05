/*
 * Checks read_response, the strict JSON reader for the service's answers (errCode, errMsg and data
 * with one of four payload types). Also checks debug_text, which prints answers in the form login
 * writes to stdout, and write_body, which builds request bodies. read_error reduces each payload
 * type to one string, so a body can be tried against every kind: empty means readable, anything
 * else is the ReadError text. The tables show the reader's rules: exact keys, no repeated known
 * key, an errCode within 32 bits, integers only for known number fields, valid UTF-8 and escapes,
 * nothing but white space around one value, a size limit and a nesting limit. An unknown key is
 * skipped when its value is well-formed.
 */
#include "api/messages.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace tq::api {
namespace {

enum class Kind { None, Users, Devices, Versions };

// Reads `body` as the answer of one endpoint kind; "" when readable, else
// the reader's error text.
std::string read_error(Kind kind, const std::string& body) {
  try {
    switch (kind) {
      case Kind::None: read_response<NoPayload>(body); break;
      case Kind::Users: read_response<UserMap>(body); break;
      case Kind::Devices: read_response<DeviceList>(body); break;
      case Kind::Versions: read_response<DevVersionList>(body); break;
    }
    return "";
  } catch (const ReadError& e) {
    std::string what = e.what();
    // An empty message becomes a placeholder so it still counts as unreadable. Other exception
    // types pass through and fail the test.
    return what.empty() ? "(empty error)" : what;
  }
}

constexpr Kind kAllKinds[] = {Kind::None, Kind::Users, Kind::Devices, Kind::Versions};

// errMsg and data, absent or null, come out as empty optionals. Unknown keys of any JSON type and
// white space around the value are accepted.
TEST(ApiReadResponse, EnvelopeAloneReadsForEveryAnswerType) {
  for (std::string body : {R"({"errCode":0})", R"({"errCode":0,"errMsg":null,"data":null})",
                           R"({"errCode":0,"extra":[1,{"a":2}],"data":null})", " \t\r\n{\"errCode\":0} \n\r\t"}) {
    for (Kind k : kAllKinds) EXPECT_EQ(read_error(k, body), "") << body;
    auto r = read_response<DeviceList>(body);
    EXPECT_EQ(r.err_code, 0);
    EXPECT_FALSE(r.err_msg.has_value());
    EXPECT_FALSE(r.data.has_value());
  }
}

TEST(ApiReadResponse, EnvelopeFaultsAreUnreadableForEveryAnswerType) {
  const char* bodies[] = {
      R"({"errMsg":"x"})",                  // no errCode
      R"({"errCode":"0"})",                 // text, not a number
      R"({"errCode":2147483648})",          // one above the i32 range
      R"({"errCode":-2147483649})",         // one below
      R"({"errCode":0,"errCode":1})",       // key twice
      R"({"errCode":0,"errMsg":"a","errMsg":"b"})",
      R"({"errCode":0,"data":null,"data":null})",
      R"({"errCode":1.0})",                 // fraction
      R"({"errCode":1e2})",                 // exponent
      R"({"errCode":null})",
      R"({"errCode":0,"errMsg":5})",
      R"({"errCode":0} x)",                 // trailing text
      R"({"errCode":0}{"errCode":0})",      // two values
      R"([{"errCode":0}])",                 // not an object
      "\xEF\xBB\xBF{\"errCode\":0}",        // byte-order mark before the value
      R"({"errCode":0,"errMsg":"\ud800"})",  // lone surrogate escape
      "{\"errCode\":0,\"errMsg\":\"\xED\xA0\x80\"}",  // UTF-8-encoded surrogate
      "{\"errCode\":0,\"errMsg\":\"\xC0\xAF\"}",      // overlong form
      "{\"errCode\":0,\"errMsg\":\"a\tb\"}",           // raw control character
      R"({"errCode":0,})",                  // comma before the end
      R"({"errCode":01})",                  // leading zero
      R"({"ErrCode":0})",                   // keys compare exactly
      "",
  };
  // Each fault must be refused for every payload type, because the envelope is read the same way
  // for all of them.
  for (const char* body : bodies)
    for (Kind k : kAllKinds) EXPECT_NE(read_error(k, body), "") << body;
}

// Only white space may follow the value: a NUL byte is text like any other.
TEST(ApiReadResponse, NulAfterTheValueIsTrailingText) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL bytes, which a plain C string would end at.
  for (std::string tail : {"\0"s, " \0"s, "\0 "s, "\n\0\n"s}) {
    std::string body = std::string(R"({"errCode":0})") + tail;
    for (Kind k : kAllKinds) EXPECT_NE(read_error(k, body), "") << testing::PrintToString(body);
  }
  // A NUL between tokens inside the object is refused as well.
  std::string inside = std::string(R"({"errCode":0,)") + '\0' + R"("x":1})";
  EXPECT_NE(read_error(Kind::None, inside), "");
}

// A key that names no field is skipped with its value, whatever the value:
// also a number no integer or float type can hold.
TEST(ApiReadResponse, UnknownKeySkipsNumbersOfAnySize) {
  // Numbers beyond every integer and double range are accepted under an unknown key, alone or
  // nested, because a skipped value is never converted.
  for (std::string v : {"1e400", "-1e400", "99999999999999999999999999", "[1e999,{\"a\":-123456789012345678901234567890}]",
                        "1.5e-400"}) {
    std::string body = R"({"errCode":0,"extra":)" + v + R"(,"data":null})";
    for (Kind k : kAllKinds) EXPECT_EQ(read_error(k, body), "") << body;
    // The same skip applies inside payload objects, here next to "devices".
    std::string nested = R"({"errCode":0,"data":{"devices":[],"more":)" + v + "}}";
    EXPECT_EQ(read_error(Kind::Devices, nested), "") << nested;
  }
  // Under a known key the same numbers are refused.
  EXPECT_NE(read_error(Kind::None, R"({"errCode":1e400})"), "");
  EXPECT_NE(read_error(Kind::None, R"({"errCode":99999999999999999999999999})"), "");
  // A skipped value must still be well-formed JSON.
  for (std::string v : {"1e", "-", "01", "[1,]", "{\"a\"}", "tru", "\"\\x\"", "+1", ".5"}) {
    std::string body = R"({"errCode":0,"extra":)" + v + "}";
    EXPECT_NE(read_error(Kind::None, body), "") << body;
  }
}

TEST(ApiReadResponse, BodiesAboveTheLimitAreUnreadable) {
  // The padding makes the body exactly MAX_ANSWER_BODY bytes, which reads. One more space is
  // refused even though trailing white space is otherwise allowed.
  std::string pad(MAX_ANSWER_BODY - std::string(R"({"errCode":0})").size(), ' ');
  EXPECT_EQ(read_error(Kind::None, R"({"errCode":0})" + pad), "");
  EXPECT_NE(read_error(Kind::None, R"({"errCode":0})" + pad + " "), "");
}

TEST(ApiReadResponse, EnvelopeValues) {
  // Keys may come in any order, and -2147483648, the lowest i32, reads. Unicode escapes come out
  // as UTF-8 bytes.
  auto r = read_response<NoPayload>(R"({"errMsg":"bad \"x\"\n\u00e9","errCode":-2147483648})");
  EXPECT_EQ(r.err_code, -2147483648);
  EXPECT_EQ(r.err_msg, std::optional<std::string>("bad \"x\"\n\xC3\xA9"));
  // Every escape, a surrogate pair and raw UTF-8.
  auto e = read_response<NoPayload>(R"({"errCode":0,"errMsg":"\"\\\/\b\f\n\r\t\u0041\ud83d\udcbe)"
                                    "\xE4\xB8\xAD\"}");
  EXPECT_EQ(e.err_msg, std::optional<std::string>("\"\\/\b\f\n\r\tA\xF0\x9F\x92\xBE\xE4\xB8\xAD"));
  // The highest i32 reads too, just as its successor is refused above.
  EXPECT_EQ(read_response<NoPayload>(R"({"errCode":2147483647})").err_code, 2147483647);
  // A repeated key that names no field is skipped like any other.
  EXPECT_EQ(read_error(Kind::None, R"({"errCode":0,"x":1,"x":2})"), "");
}

// One data value tried under one payload kind. readable says whether read_error must come back
// empty.
struct PayloadCase {
  Kind kind;
  std::string data;  // the value of "data"
  bool readable;
};

class ApiPayloadTable : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(ApiPayloadTable, Reads) {
  const auto& c = GetParam();
  // The data value is put into an otherwise valid envelope, so only the payload decides the
  // outcome.
  std::string body = R"({"errCode":0,"data":)" + c.data + "}";
  EXPECT_EQ(read_error(c.kind, body).empty(), c.readable) << body << " -> " << read_error(c.kind, body);
}

// A complete device with a negative id and all five fields, reused below.
const char* kDevice = R"({"id":-5,"name":"n","displayName":"d","version":"3","company":"c"})";
const char* kUser = R"({"id":1,"name":"n","company":"c"})";

// The table shows these rules. NoPayload takes only null. A device needs all five fields, none
// null, with an integer id within i64 and a string version. "devices" must be an array, not null,
// and hold no null. A version entry needs all three fields with an integer devId. A user map may
// be empty, but each value must be a complete User.
INSTANTIATE_TEST_SUITE_P(
    Api, ApiPayloadTable,
    ::testing::Values(
        // no payload: only absent or null
        PayloadCase{Kind::None, "{}", false}, PayloadCase{Kind::None, "true", false},
        PayloadCase{Kind::None, "[]", false}, PayloadCase{Kind::None, "0", false},
        PayloadCase{Kind::None, "\"\"", false}, PayloadCase{Kind::None, "null", true},
        // device list
        PayloadCase{Kind::Devices, R"({"devices":[]})", true}, PayloadCase{Kind::Devices, "{}", false},
        PayloadCase{Kind::Devices, R"({"devices":null})", false},
        PayloadCase{Kind::Devices, std::string(R"({"devices":[)") + kDevice + "]}", true},
        PayloadCase{Kind::Devices,
                    R"({"devices":[{"id":1,"name":"n","displayName":"d","version":3,"company":"c"}]})", false},
        PayloadCase{Kind::Devices,
                    R"({"devices":[{"id":1.0,"name":"n","displayName":"d","version":"3","company":"c"}]})", false},
        PayloadCase{Kind::Devices, R"({"devices":[{"id":1,"name":"n","displayName":"d","version":"3"}]})", false},
        PayloadCase{Kind::Devices,
                    R"({"devices":[{"id":1,"id":2,"name":"n","displayName":"d","version":"3","company":"c"}]})",
                    false},
        PayloadCase{Kind::Devices, R"({"devices":[null]})", false},
        PayloadCase{Kind::Devices,
                    R"({"devices":[{"id":9223372036854775807,"name":"","displayName":"","version":"","company":""}]})",
                    true},
        PayloadCase{Kind::Devices,
                    R"({"devices":[{"id":9223372036854775808,"name":"","displayName":"","version":"","company":""}]})",
                    false},
        PayloadCase{Kind::Devices,
                    R"({"devices":[{"id":1,"name":null,"displayName":"","version":"","company":""}]})", false},
        // version list
        PayloadCase{Kind::Versions, R"({"devVersion":[{"devId":12,"version":"5","lowestAppVersion":"1"}]})", true},
        PayloadCase{Kind::Versions, R"({"devVersion":[{"devId":"12","version":"5","lowestAppVersion":"1"}]})",
                    false},
        PayloadCase{Kind::Versions, R"({"devVersion":[{"devId":12,"version":"5"}]})", false},
        PayloadCase{Kind::Versions, R"({"devVersion":{}})", false},
        // user map: every entry a complete User
        PayloadCase{Kind::Users, std::string(R"({"user":)") + kUser + "}", true},
        PayloadCase{Kind::Users, "{}", true},
        PayloadCase{Kind::Users, std::string(R"({"user":)") + kUser + R"(,"role":"abc"})", false},
        PayloadCase{Kind::Users, R"({"user":{"id":1,"name":"n"}})", false},
        PayloadCase{Kind::Users, R"({"user":null})", false},
        PayloadCase{Kind::Users, "[]", false}));

// Known fields may come in any order among unknown ones, a non-zero err_code is kept alongside a
// payload, and the lowest i64 reads as a devId.
TEST(ApiReadResponse, PayloadValues) {
  auto devices = read_response<DeviceList>(std::string(R"({"errCode":0,"data":{"devices":[)") + kDevice +
                                           R"(,{"extra":{},"id":7,"name":"a","displayName":"b","version":"12","company":"z"}]}})");
  ASSERT_TRUE(devices.data);
  ASSERT_EQ(devices.data->devices.size(), 2u);
  EXPECT_EQ(devices.data->devices[0], (Device{-5, "n", "d", "3", "c"}));
  EXPECT_EQ(devices.data->devices[1], (Device{7, "a", "b", "12", "z"}));

  auto versions = read_response<DevVersionList>(
      R"({"errCode":3,"data":{"devVersion":[{"devId":-9223372036854775808,"version":"x","lowestAppVersion":"y"}]}})");
  EXPECT_EQ(versions.err_code, 3);
  ASSERT_TRUE(versions.data);
  EXPECT_EQ(versions.data->devVersion,
            (std::vector<DevVersionInfo>{{std::numeric_limits<std::int64_t>::min(), "x", "y"}}));

  // A key twice in a user map: the later entry replaces the earlier one.
  auto users = read_response<UserMap>(
      R"({"errCode":0,"data":{"user":{"id":1,"name":"a","company":"b"},"user":{"id":2,"name":"c","company":"d"}}})");
  ASSERT_TRUE(users.data);
  EXPECT_EQ(users.data->size(), 1u);
  EXPECT_EQ(users.data->at("user"), (User{2, "c", "d"}));
}

TEST(ApiReadResponse, ErrorsNameTheRecord) {
  struct Case {
    Kind kind;
    std::string body;
    std::string names;
  } cases[] = {
      {Kind::None, "[]", "struct TQResponse"},
      {Kind::None, R"({"data":null})", "struct TQResponse"},
      {Kind::None, R"({"errCode":0,"errCode":0})", "struct TQResponse"},
      {Kind::Users, R"({"errCode":0,"data":{"user":{"id":1}}})", "struct User"},
      {Kind::Users, R"({"errCode":0,"data":{"user":3}})", "struct User"},
      {Kind::Devices, R"({"errCode":0,"data":[]})", "struct DeviceList"},
      {Kind::Devices, R"({"errCode":0,"data":{"devices":[{"id":1}]}})", "struct Device"},
      {Kind::Versions, R"({"errCode":0,"data":7})", "struct DevVersionList"},
      {Kind::Versions, R"({"errCode":0,"data":{"devVersion":[{}]}})", "struct DevVersionInfo"},
  };
  // The text names the record where reading stopped. For a field fault that is the innermost
  // record, so a short device names Device and not DeviceList.
  for (auto& c : cases) EXPECT_NE(read_error(c.kind, c.body).find(c.names), std::string::npos) << c.body;
}

TEST(ApiReadResponse, DeepNestingIsRefusedNotFatal) {
  // 100000 nested arrays under an unknown key must end in a ReadError, not end the process. The
  // 50-level body reads.
  std::string deep = R"({"errCode":0,"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  EXPECT_NE(read_error(Kind::None, deep), "");
  std::string shallow = R"({"errCode":0,"x":)" + std::string(50, '[') + std::string(50, ']') + "}";
  EXPECT_EQ(read_error(Kind::None, shallow), "");
}

TEST(ApiDebugText, UploadAnswerAsPrinted) {
  // Optional fields print as Some(...) when set and None when empty.
  TQResponse<NoPayload> r{0, "ok", std::nullopt};
  EXPECT_EQ(debug_text(r), R"(TQResponse { err_code: 0, err_msg: Some("ok"), data: None })");
  TQResponse<NoPayload> bad{-7, std::nullopt, std::nullopt};
  EXPECT_EQ(debug_text(bad), "TQResponse { err_code: -7, err_msg: None, data: None }");
}

TEST(ApiDebugText, LoginAnswerWithUsers) {
  // Map entries print in key order, "b" before "user", and quotes inside text are escaped with a
  // backslash.
  TQResponse<UserMap> r{0, std::nullopt, UserMap{{"user", User{-1, "Li \"Lei\"", "Velmora"}}, {"b", User{2, "", ""}}}};
  EXPECT_EQ(debug_text(r),
            R"(TQResponse { err_code: 0, err_msg: None, data: Some({"b": User { id: 2, name: "", company: "" }, )"
            R"("user": User { id: -1, name: "Li \"Lei\"", company: "Velmora" }}) })");
  TQResponse<UserMap> empty{1, "", UserMap{}};
  EXPECT_EQ(debug_text(empty), R"(TQResponse { err_code: 1, err_msg: Some(""), data: Some({}) })");
}

TEST(ApiDebugText, TextEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\t\r\n", R"("\t\r\n")"},
      {std::string("\0\x01\x1f\x7f", 4), R"("\u{0}\u{1}\u{1f}\u{7f}")"},
      {"\xC2\x85", R"("\u{85}")"},            // C1 control
      {"\xE2\x80\x8B", R"("\u{200b}")"},      // zero-width space
      {"\xC2\xA0", R"("\u{a0}")"},            // no-break space
      {"\xE4\xB8\xAD\xE6\x96\x87 \xC3\xA9", "\"\xE4\xB8\xAD\xE6\x96\x87 \xC3\xA9\""},  // printable stays
      {"\xF0\x9F\x92\xBE", "\"\xF0\x9F\x92\xBE\""},
      {"'", R"("'")"},
  };
  for (auto& c : cases) EXPECT_EQ(debug_text(std::string_view(c.in)), c.out);
}

TEST(ApiRequestBody, CompactObjectsWithTheirKeys) {
  auto check = [](const JsonBody& body, const nlohmann::json& want) {
    std::string text = write_body(body);
    // Compact output: no space or newline anywhere, and parsing it back must give exactly the
    // expected keys and values.
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << text;
    EXPECT_EQ(nlohmann::json::parse(text), want);
  };
  check(login_body("a@b.c", "p\"w"), {{"email", "a@b.c"}, {"password", "p\"w"}, {"company", "Velmora"}});
  check(admin_login_body("Acme", ""), {{"company", "Acme"}, {"password", ""}});
  // deviceId is written as a JSON number across the whole i64 range, negative values included.
  check(download_body(-1), {{"deviceId", -1}});
  check(download_body(std::numeric_limits<std::int64_t>::max()),
        {{"deviceId", std::numeric_limits<std::int64_t>::max()}});
  // The id is a JSON number, not a text.
  EXPECT_EQ(write_body(download_body(1234)), R"({"deviceId":1234})");
  // Non-ASCII text survives; broken UTF-8 does not stop the request.
  EXPECT_EQ(nlohmann::json::parse(write_body(login_body("\xE4\xB8\xAD", "x")))["email"], "\xE4\xB8\xAD");
  // Only the absence of an exception is checked here, not what is written for the invalid byte.
  EXPECT_NO_THROW(write_body(login_body("\xFF", "x")));
}

}  // namespace
}  // namespace tq::api
