// The firmware-upload page against a local HTTP service, drawn in headless
// ImGui frames.
#include "ui/fw_upload.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "api/api.hpp"
#include "data_source/fm_upload.hpp"
#include "headless_imgui.hpp"
#include "headless_mouse.hpp"
#include "platform/file_dialog.hpp"
#include "runtime/runtime.hpp"
#include "service_test_util.hpp"
#include "support.hpp"
#include "ui_driver.hpp"

namespace tq::ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds one device object as the service sends it, with name "n" plus the id, displayName "d" and
// company "c"; for example id 4 and version "12" give
// {"id":4,"name":"n4","displayName":"d","version":"12","company":"c"}, which is why later row
// labels read "name: n4  displayname :d".
std::string device_json(std::int64_t id, const std::string& version) {
  return R"({"id":)" + std::to_string(id) + R"(,"name":"n)" + std::to_string(id) +
         R"(","displayName":"d","version":")" + version + R"(","company":"c"})";
}

// One multipart part as the upload handler received it: the form field's name, the filename it
// came with, and its bytes joined from every chunk.
struct UploadPart {
  std::string name, filename, content;
};

// The service as the page meets it; answers are swapped by the test.
class ServiceState {
 public:
  // Guards every field below; the handlers run on the service's threads while the test reads and
  // writes the same fields from its own thread.
  std::mutex mu;
  std::string login_answer = R"({"errCode":0})";
  std::string login_cookie = "sid=admin";  // empty: no set-cookie
  // HTTP status the login handler answers with, set after the body so a test can send a refusal
  // such as 403 together with any JSON.
  int login_status = 200;
  std::string devices_answer = R"({"errCode":0,"data":{"devices":[]}})";
  // Request counters; tests compare them to prove which requests a page action caused and which it
  // did not.
  int logins = 0, device_calls = 0, uploads = 0;
  std::string login_body;
  std::vector<UploadPart> parts;
  std::string upload_cookie;

  // Runs f while holding mu and returns what f returns, so a test can read or change several
  // fields in one locked step.
  template <class F>
  auto with(F f) {
    std::lock_guard lk(mu);
    return f();
  }
};

// Each test gets a fresh local service whose three handlers record what they received into st_,
// plus a fresh temporary folder for firmware files.
class FwUploadPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rt::Runtime::ensure();
    // Takes out any cookie an earlier test left behind; whether the page shows its table follows
    // that cookie, so without this a test could start already logged in.
    api::COOKIE.take();
    svc_ = std::make_unique<api::test::Service>([this](httplib::Server& s) {
      // Records the raw body and counts the call; a Set-Cookie header is sent only while
      // login_cookie is non-empty, which is how tests simulate a login that grants no session.
      s.Post("/v1/admin_login", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lk(st_.mu);
        ++st_.logins;
        st_.login_body = req.body;
        if (!st_.login_cookie.empty()) res.set_header("Set-Cookie", st_.login_cookie);
        res.set_content(st_.login_answer, "application/json");
        res.status = st_.login_status;
      });
      // Every refresh arrives here; the answer is whatever the test last stored, so a test can
      // change it between calls.
      s.Post("/v1/admin_get_devices", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lk(st_.mu);
        ++st_.device_calls;
        res.set_content(st_.devices_answer, "application/json");
      });
      // Reads the multipart body as a stream: the first callback opens a new part from its header
      // and the second appends each chunk to the newest part, so a file split across chunks is
      // joined again. Parts are collected without the lock and stored in one step.
      s.Post("/v1/admin_upload_firmware", [this](const httplib::Request& req, httplib::Response& res,
                                                 const httplib::ContentReader& reader) {
        std::vector<UploadPart> parts;
        reader(
            [&](const httplib::MultipartFormData& f) {
              parts.push_back(UploadPart{f.name, f.filename, {}});
              return true;
            },
            [&](const char* data, std::size_t n) {
              parts.back().content.append(data, n);
              return true;
            });
        std::lock_guard lk(st_.mu);
        st_.parts = parts;
        st_.upload_cookie = req.get_header_value("Cookie");
        ++st_.uploads;
        res.set_content(R"({"errCode":0})", "application/json");
      });
    });
    // A bounded wait until the service accepts requests, so that no test sends one before it is
    // listening.
    ASSERT_TRUE(test::wait_serving(api::test::host(), 3000));
    // mkdtemp overwrites the six X's in place, so afterwards tmpl holds the name of the folder it
    // created.
    char tmpl[] = "/tmp/tq-fw-upload-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The service stops first, so no handler can still be running when the folder is removed and
    // the fixture is destroyed.
    svc_.reset();
    fs::remove_all(dir_);
  }

  // Reads under the list's own mutex because login, refresh and upload tasks replace the rows from
  // other threads.
  std::size_t rows(const fm_upload::DeviceList& list) {
    std::lock_guard lk(list->mu);
    return list->rows.size();
  }
  // Returns a copy taken under the lock, so assertions can inspect rows after the lock is released
  // without racing a task.
  std::vector<fm_upload::DeviceRow> snapshot(const fm_upload::DeviceList& list) {
    std::lock_guard lk(list->mu);
    return list->rows;
  }
  void set_devices(const std::string& answer) {
    st_.with([&] { st_.devices_answer = answer; });
  }
  // One headless frame with the page pinned at the origin, so the screen positions that tests
  // derive from window rects are the same in every frame.
  void draw(FwUploadPage& page) {
    imgui_.frame([&] {
      bool open = true;
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      page.show(open);
    });
  }
  // The page's scroll area (its one child window).
  ImGuiWindow* scroll_area() {
    ImGuiWindow* page = test::HeadlessImGui::shown("⬆ FW Upload");
    if (!page) return nullptr;
    for (ImGuiWindow* w : GImGui->Windows)
      if (w->ParentWindow == page && (w->Flags & ImGuiWindowFlags_ChildWindow)) return w;
    return nullptr;
  }
  // Presses and releases the mouse on the "upload" button of the first row.
  void click_first_upload(FwUploadPage& page) {
    // The first frame lays the table out; the point 15 in from the right edge and 20 below the top
    // falls inside the first row's 30-point upload button within its 40-point row.
    draw(page);
    ImGuiWindow* area = scroll_area();
    ASSERT_NE(area, nullptr);
    const ImRect r = area->ContentRegionRect;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(r.Max.x - 15.0f, r.Min.y + 20.0f);
    // One frame to hover, one with the button held and one after release, since an ImGui button
    // reports a click on release over the item.
    draw(page);
    io.MouseDown[0] = true;
    draw(page);
    io.MouseDown[0] = false;
    draw(page);  // clicked on release
    // Moves the mouse off screen so later frames do not hover or click anything by chance.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    draw(page);
  }

  // Declared before svc_, so it is destroyed after the service whose handlers write into it.
  ServiceState st_;
  std::unique_ptr<api::test::Service> svc_;
  test::HeadlessImGui imgui_;
  fs::path dir_;
};

// The expected numbers: plain digits, leading zeros and one leading plus are read; the largest
// 32-bit value 4294967295 is kept, while one more, 20 digits, a minus, a dot, a leading space, a
// lone plus, two pluses or an empty text all give 0.
TEST(FwUploadTexts, VersionReadingAndRowLabel) {
  struct Case {
    const char* version;
    std::uint32_t number;
  } cases[] = {{"12", 12},       {"1.2", 0},          {"+7", 7},  {"", 0},  {"+", 0},
               {"-1", 0},        {"4294967295", 4294967295u}, {"4294967296", 0}, {" 3", 0},
               {"007", 7},       {"99999999999999999999", 0}, {"++1", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(fm_upload::version_number(c.version), c.number);
  }
  // The label shows the version text, a slash, and the number read from it, so "1.2" ends in
  // "1.2/0" and "+7" in "+7/7".
  api::Device d{-5, "Pad", "Pad Pro", "12", "acme"};
  EXPECT_EQ(fm_upload::row_label(d), "id :-5      name: Pad  displayname :Pad Pro version :12/12");
  d.version = "1.2";
  EXPECT_EQ(fm_upload::row_label(d), "id :-5      name: Pad  displayname :Pad Pro version :1.2/0");
  d.version = "+7";
  EXPECT_EQ(fm_upload::row_label(d), "id :-5      name: Pad  displayname :Pad Pro version :+7/7");
}

// A new page has empty fields and no rows, and it sends no request until the user acts.
TEST_F(FwUploadPageTest, StartsWithAnEmptyLoginForm) {
  FwUploadPage page;
  EXPECT_FALSE(FwUploadPage::shows_table());
  EXPECT_EQ(page.user_name, "");
  EXPECT_EQ(page.password, "");
  EXPECT_EQ(rows(page.devices), 0u);
  draw(page);
  EXPECT_NE(test::HeadlessImGui::shown("⬆ FW Upload"), nullptr);
  EXPECT_EQ(scroll_area(), nullptr) << "no table before a login";
  EXPECT_EQ(st_.with([&] { return st_.logins + st_.device_calls; }), 0) << "the page starts nothing";
}

TEST_F(FwUploadPageTest, LoginWithACookieShowsTheTableAndTheRefreshFillsIt) {
  set_devices(R"({"errCode":0,"data":{"devices":[)" + device_json(1, "12") + "," + device_json(2, "1.2") + "]}}");
  FwUploadPage page;
  page.user_name = "acme";
  page.password = "s3cret";
  // login runs in the background; rows reaching 2 shows that the refresh following it finished.
  // The request body carries user_name as "company", and the answer's cookie is stored.
  fm_upload::login(page.user_name, page.password, page.devices);
  ASSERT_TRUE(test::wait_until([&] { return rows(page.devices) == 2; }));
  EXPECT_TRUE(FwUploadPage::shows_table());
  EXPECT_EQ(api::get_cookie(), std::optional<std::string>("sid=admin"));
  auto body = nlohmann::json::parse(st_.with([&] { return st_.login_body; }));
  EXPECT_EQ(body, (nlohmann::json{{"company", "acme"}, {"password", "s3cret"}}));
  draw(page);
  EXPECT_NE(scroll_area(), nullptr);
  EXPECT_EQ(page.rows_built(), 2u);
}

// The login answer has errCode 1 and grants no cookie, so the table stays hidden; yet the refresh
// still runs, and its rows are taken even though that answer's errCode is 5.
TEST_F(FwUploadPageTest, RefusedLoginKeepsTheFormAndStillRefreshes) {
  st_.with([&] {
    st_.login_answer = R"({"errCode":1,"errMsg":"bad password"})";
    st_.login_cookie.clear();
    st_.devices_answer = R"({"errCode":5,"data":{"devices":[)" + device_json(3, "1") + "]}}";
  });
  FwUploadPage page;
  fm_upload::login("acme", "wrong", page.devices);
  ASSERT_TRUE(test::wait_until([&] { return rows(page.devices) == 1; }));
  EXPECT_FALSE(FwUploadPage::shows_table());
  draw(page);
  EXPECT_EQ(scroll_area(), nullptr);
}

// With the service stopped the login request cannot connect; the task ends with one line on
// standard error naming it, never containing the password, and fills no rows.
TEST_F(FwUploadPageTest, AFailedLoginEndsWithOneLineAndRunsNoRefresh) {
  FwUploadPage page;
  svc_.reset();  // nobody listens
  test::FdCapture err(2);
  fm_upload::login("acme", "pw-x9q", page.devices);
  const std::string text = err.wait_for("\n");
  EXPECT_NE(text.find("fm_upload::login_task failed"), std::string::npos) << text;
  EXPECT_EQ(text.find("pw-x9q"), std::string::npos) << "the password is never printed: " << text;
  EXPECT_EQ(rows(page.devices), 0u);
}

// Typed into the form and sent with "Login", a login the service refuses
// ends its task with one line on standard error that never shows the
// password; no refresh follows and the form stays.
TEST_F(FwUploadPageTest, ARefusedLoginFromTheFormEndsWithOneLineWithoutThePassword) {
  st_.with([&] {
    st_.login_status = 403;
    st_.login_cookie.clear();
  });
  FwUploadPage page;
  auto d = [&] { draw(page); };
  // A few frames let the new window settle its size before the test probes the rects.
  for (int i = 0; i < 3; ++i) draw(page);
  ImGuiWindow* w = test::HeadlessImGui::shown("⬆ FW Upload");
  ASSERT_NE(w, nullptr);
  const ImRect body = w->InnerRect;
  // The button at the left edge; the two fields where a column crosses both.
  const float left = w->ContentRegionRect.Min.x + 3.0f;
  // The vertical line at the left edge is expected to meet exactly one item, which the test takes
  // as the Login button.
  const auto button = test::spots_along(d, ImVec2(left, body.Min.y), ImVec2(left, body.Max.y));
  ASSERT_EQ(button.size(), 1u);
  std::vector<test::Spot> fields;
  // Moves a vertical probe right in 16-point steps, stopping 4 points above the button, until a
  // line meets two items, the user name and password fields; it gives up at the window's right
  // edge.
  for (float x = left; x < body.Max.x && fields.size() != 2; x += 16.0f)
    fields = test::spots_along(d, ImVec2(x, body.Min.y), ImVec2(x, button[0].at.y - 4.0f));
  ASSERT_EQ(fields.size(), 2u);

  // The probe reports the user name field first, which the two checks below confirm.
  test::type_into(d, fields[0].at, "acme");
  test::type_into(d, fields[1].at, "pw-x9q!");
  EXPECT_EQ(page.user_name, "acme");
  EXPECT_EQ(page.password, "pw-x9q!");
  std::string err;
  {
    // The capture is scoped so standard error is restored before the assertions run.
    test::FdCapture capture(2);
    test::click_at(d, button[0].at);
    err = capture.wait_for("\n");
  }
  // The line must start with the failed response's debug form, naming BASE_URL() plus
  // "/admin_login" and status 403; rfind with position 0 matches only at the start.
  const std::string start =
      "fm_upload::login_task failed: Response { url: \"" + api::BASE_URL() + "/admin_login\", status: 403, headers: {";
  EXPECT_EQ(err.rfind(start, 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(err.find("pw-x9q!"), std::string::npos) << err;
  std::lock_guard lk(st_.mu);
  EXPECT_EQ(nlohmann::json::parse(st_.login_body), (nlohmann::json{{"company", "acme"}, {"password", "pw-x9q!"}}));
  EXPECT_EQ(st_.logins, 1);
  EXPECT_EQ(st_.device_calls, 0) << "no refresh after a failed login";
}

// Any cookie shows the table, even one not set by this page's login; no refresh has run, so it has
// no rows.
TEST_F(FwUploadPageTest, AGameLoginCookieShowsAnEmptyTable) {
  FwUploadPage page;
  api::COOKIE.set("from=game");
  EXPECT_TRUE(FwUploadPage::shows_table());
  draw(page);
  ASSERT_NE(scroll_area(), nullptr);
  EXPECT_EQ(page.rows_built(), 0u);
}

TEST_F(FwUploadPageTest, ARefreshReplacesTheRowsOnlyWhenTheAnswerHasData) {
  auto list = FwUploadPage::new_state();
  set_devices(R"({"errCode":0,"data":{"devices":[)" + device_json(1, "1") + "," + device_json(2, "2") + "]}}");
  rt::block_on(fm_upload::refresh_devices(list));
  ASSERT_EQ(rows(list), 2u);
  {
    std::lock_guard lk(list->mu);
    // Typed text on a row lets the test see whether a later refresh kept the row or rebuilt it.
    list->rows[1].version_text = "typed";
  }
  // An answer without "data" leaves the rows and their typed text unchanged.
  set_devices(R"({"errCode":0})");  // no "data": the list stays, typed text too
  rt::block_on(fm_upload::refresh_devices(list));
  ASSERT_EQ(rows(list), 2u);
  EXPECT_EQ(snapshot(list)[1].version_text, "typed");

  // An answer with data replaces the whole list in the answer's order and clears the typed text in
  // every row.
  set_devices(R"({"errCode":0,"data":{"devices":[)" + device_json(2, "3") + "," + device_json(1, "1") + "]}}");
  rt::block_on(fm_upload::refresh_devices(list));
  auto now = snapshot(list);
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0].device.id, 2);  // the answer's order
  EXPECT_EQ(now[0].device.version, "3");
  EXPECT_EQ(now[0].version_text, "");
  EXPECT_EQ(now[1].version_text, "");

  set_devices(R"({"errCode":0,"data":{"devices":[]}})");
  rt::block_on(fm_upload::refresh_devices(list));
  EXPECT_EQ(rows(list), 0u);

  set_devices(R"({"errCode":0,"data":{"devices":[)" + device_json(1, "x") + "]}}");
  rt::block_on(fm_upload::refresh_devices(list));
  // "data" without "devices" makes block_on throw ReadError, and the row from the previous refresh
  // stays.
  set_devices(R"({"errCode":0,"data":{}})");  // unreadable: a failure, the list stays
  EXPECT_THROW(rt::block_on(fm_upload::refresh_devices(list)), api::ReadError);
  EXPECT_EQ(rows(list), 1u);
}

// A refresh that lands while the user types into a version field drops the
// typed text; the field lets go instead of writing it into the new row.
TEST_F(FwUploadPageTest, ARefreshDuringTypingDropsTheTypedText) {
  api::COOKIE.set("sid=admin");
  set_devices(R"({"errCode":0,"data":{"devices":[)" + device_json(1, "1") + "]}}");
  FwUploadPage page;
  rt::block_on(fm_upload::refresh_devices(page.devices));
  draw(page);
  ImGuiWindow* area = scroll_area();
  ASSERT_NE(area, nullptr);
  ImGuiIO& io = ImGui::GetIO();
  // From the right edge, 30 points for the upload button and a further 53 land inside the first
  // row's version field.
  io.MousePos = ImVec2(area->ContentRegionRect.Max.x - 30.0f - 8.0f - 45.0f, area->ContentRegionRect.Min.y + 20.0f);
  draw(page);
  // Pressing and releasing focuses the field, so the typed '9' lands in that row's version_text.
  io.MouseDown[0] = true;
  draw(page);
  io.MouseDown[0] = false;
  draw(page);
  io.AddInputCharacter('9');
  draw(page);
  ASSERT_EQ(snapshot(page.devices).at(0).version_text, "9") << "the field took the typing";

  // The refresh rebuilds the row while the field is still active; two frames let the field notice
  // the change, and the '8' typed afterwards does not reach the new row, whose text stays empty.
  rt::block_on(fm_upload::refresh_devices(page.devices));
  draw(page);
  draw(page);
  io.AddInputCharacter('8');
  draw(page);
  EXPECT_EQ(snapshot(page.devices).at(0).version_text, "");
  io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
}

// One refresh fills the row; the typed "6" is what the upload must send as the version,
// independent of the device's current version.
TEST_F(FwUploadPageTest, UploadSendsTheChosenFileWithTheRowsVersionThenRefreshes) {
  api::COOKIE.set("sid=admin");
  set_devices(R"({"errCode":0,"data":{"devices":[)" + device_json(77, "5") + "]}}");
  FwUploadPage page;
  rt::block_on(fm_upload::refresh_devices(page.devices));
  {
    std::lock_guard lk(page.devices->mu);
    page.devices->rows[0].version_text = "6";
  }
  const fs::path file = dir_ / "fw.bin";
  // The explicit length keeps every byte, including any zero byte, which the plain C-string
  // constructor would stop at.
  std::ofstream(file, std::ios::binary) << std::string("\x01\x02\x00\x7f firmware", 13);
  std::vector<fs::path> starts;
  // Both hooks replace the real dialog: start_folder gives the folder handed to pick_file, and the
  // picker records it.
  page.start_folder = [&] { return dir_; };
  page.pick_file = [&](const fs::path& start) -> std::optional<fs::path> {
    starts.push_back(start);
    // Modal: the list stays locked while the dialog is open.
    EXPECT_FALSE(page.devices->mu.try_lock());
    return file;
  };
  // Changed before the click, so the refresh after the upload reports version 6; waiting for that
  // version proves the refresh ran.
  set_devices(R"({"errCode":0,"data":{"devices":[)" + device_json(77, "6") + "]}}");
  click_first_upload(page);
  ASSERT_EQ(starts, std::vector<fs::path>{dir_});
  ASSERT_TRUE(test::wait_until([&] { return snapshot(page.devices).at(0).device.version == "6"; }));
  std::lock_guard lk(st_.mu);
  EXPECT_EQ(st_.uploads, 1);
  // Two device calls: the test's own refresh and the one after the upload.
  EXPECT_EQ(st_.device_calls, 2) << "one refresh after the upload";
  EXPECT_EQ(st_.upload_cookie, "sid=admin");
  // The parts arrive in this order: device id as text, the row's typed version, and the file under
  // its base name with its bytes unchanged.
  ASSERT_EQ(st_.parts.size(), 3u);
  EXPECT_EQ(st_.parts[0].name, "devIdStr");
  EXPECT_EQ(st_.parts[0].content, "77");
  EXPECT_EQ(st_.parts[1].name, "version");
  EXPECT_EQ(st_.parts[1].content, "6");
  EXPECT_EQ(st_.parts[2].name, "upload_firmware");
  EXPECT_EQ(st_.parts[2].filename, "fw.bin");
  EXPECT_EQ(st_.parts[2].content, std::string("\x01\x02\x00\x7f firmware", 13));
}

// A picker that returns nothing must end the action: no upload and no task.
TEST_F(FwUploadPageTest, CancellingTheDialogStartsNothing) {
  api::COOKIE.set("sid=admin");
  set_devices(R"({"errCode":0,"data":{"devices":[)" + device_json(1, "1") + "]}}");
  FwUploadPage page;
  rt::block_on(fm_upload::refresh_devices(page.devices));
  int asked = 0;
  page.start_folder = [&] { return dir_; };
  page.pick_file = [&](const fs::path&) -> std::optional<fs::path> {
    ++asked;
    return std::nullopt;
  };
  test::FdCapture err(2);
  click_first_upload(page);
  EXPECT_EQ(asked, 1);
  // Gives a wrongly started task time to write its failure line before standard error is checked.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(err.text(), "") << "no task was started";
  std::lock_guard lk(st_.mu);
  EXPECT_EQ(st_.uploads, 0);
  // The single device call is the test's own refresh.
  EXPECT_EQ(st_.device_calls, 1);
}

// A file that cannot be read ends the upload task before any request, with one line naming it and
// no refresh.
TEST_F(FwUploadPageTest, AnUnreadableFileEndsTheUploadWithOneLineAndNoRefresh) {
  api::COOKIE.set("sid=admin");
  auto list = FwUploadPage::new_state();
  test::FdCapture capture(2);
  fm_upload::upload((dir_ / "missing.bin").string(), 1, "1", list);
  const std::string err = capture.wait_for("\n");
  EXPECT_NE(err.find("fm_upload::upload_task failed"), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  std::lock_guard lk(st_.mu);
  EXPECT_EQ(st_.uploads, 0);
  EXPECT_EQ(st_.device_calls, 0);
}

// The refresh that follows an upload ends a failure with one line naming
// it; the rows stay as they were.
TEST_F(FwUploadPageTest, AFailedRefreshAfterAnUploadEndsWithOneLine) {
  api::COOKIE.set("sid=admin");
  auto list = FwUploadPage::new_state();
  set_devices(R"({"errCode":0,"data":{"devices":[)" + device_json(9, "1") + "]}}");
  rt::block_on(fm_upload::refresh_devices(list));
  const fs::path file = dir_ / "fw.bin";
  std::ofstream(file, std::ios::binary) << "fw";
  set_devices(R"({"errCode":0,"data":{}})");  // unreadable
  test::FdCapture capture(2);
  fm_upload::upload(file.string(), 9, "2", list);
  const std::string err = capture.wait_for("\n");
  EXPECT_EQ(err.rfind("fm_upload::refresh_after_upload failed: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  ASSERT_EQ(rows(list), 1u);
  EXPECT_EQ(snapshot(list)[0].device.id, 9);
  std::lock_guard lk(st_.mu);
  EXPECT_EQ(st_.uploads, 1);
  EXPECT_EQ(st_.device_calls, 2);
}

// The login form as a person uses it: what was typed goes to the service
// (the password shown as stars), and the cookie of the answer switches the
// page to the device table.
TEST_F(FwUploadPageTest, TheFormLogsInWithWhatWasTyped) {
  // Drives the real form through UiDriver, whose frame() returns the drawn items as text: braces
  // mark a text field's content and brackets a button.
  set_devices(R"({"errCode":0,"data":{"devices":[)" + device_json(4, "12") + "]}}");
  FwUploadPage page;
  bool open = true;
  test::UiDriver ui([&] { page.show(open); });
  const std::string title(page.name());
  ui.frame();
  // The second frame is the first with settled layout; the password field shows nothing in this
  // text.
  EXPECT_EQ(ui.frame(), title + "\nUsername { }\nPassword \n[ Login ]\n");
  auto item = [&](const char* label) {
    auto f = ui.items(title, label);
    return f.empty() ? test::DrawnItem{} : f[0];
  };
  ASSERT_TRUE(ui.type_into(item("##user_name"), "acme"));
  ASSERT_TRUE(ui.type_into(item("##password"), "s3cret"));
  const auto glyphs = ui.glyphs(title);
  // The password field draws one star for each of the six typed characters.
  EXPECT_EQ(test::UiDriver::text_in(glyphs, item("##password").rect), "******");
  // Each label stands left of its field, on one line of text with the
  // field's text.
  for (auto [label, field] : {std::pair{"Username", "##user_name"}, {"Password", "##password"}}) {
    const ImRect r = item(field).rect;
    EXPECT_EQ(test::UiDriver::text_in(glyphs, ImRect(-FLT_MAX, r.Min.y, r.Min.x, r.Max.y)), label);
    const auto in_row = test::UiDriver::glyphs_in(glyphs, ImRect(-FLT_MAX, r.Min.y, FLT_MAX, r.Max.y));
    // More than 8 glyphs means both the label and the field's text were found on that line.
    ASSERT_GT(in_row.size(), 8u) << field;
    for (const auto& g : in_row) EXPECT_NEAR(g.top, in_row.front().top, 0.5f) << field;
  }
  // Only the user name appears in the frame text; the password never does.
  EXPECT_EQ(ui.frame(), title + "\nUsername { acme }\nPassword \n[ Login ]\n");
  ASSERT_TRUE(ui.click(item("Login")));
  ASSERT_TRUE(test::wait_until([&] { return rows(page.devices) == 1; }));
  EXPECT_EQ(nlohmann::json::parse(st_.with([&] { return st_.login_body; })),
            (nlohmann::json{{"company", "acme"}, {"password", "s3cret"}}));
  EXPECT_EQ(st_.with([&] { return st_.logins; }), 1);
  ui.frame();
  // After the login and its refresh, the form is gone and the single row reads label, empty
  // version field and upload button.
  EXPECT_EQ(ui.frame(), title + "\nid :4      name: n4  displayname :d version :12/12 { } [ upload ]\n");
}

// Three rows: the second row's version field and "upload" button carry
// the second device's id and the text typed into that row only.
TEST_F(FwUploadPageTest, EachRowsUploadCarriesItsOwnIdAndVersion) {
  // The setup refresh counts as one device call, so waiting for two device calls waits for the
  // refresh after the upload.
  api::COOKIE.set("sid=admin");
  set_devices(R"({"errCode":0,"data":{"devices":[)" + device_json(11, "1") + "," + device_json(22, "2") + "," +
              device_json(33, "3") + "]}}");
  FwUploadPage page;
  rt::block_on(fm_upload::refresh_devices(page.devices));
  const fs::path file = dir_ / "fw.bin";
  std::ofstream(file, std::ios::binary) << "fw";
  page.start_folder = [&] { return dir_; };
  page.pick_file = [&](const fs::path&) -> std::optional<fs::path> { return file; };
  bool open = true;
  test::UiDriver ui([&] { page.show(open); });
  const std::string title(page.name());
  ui.frame();
  ui.frame();
  ASSERT_EQ(ui.items(title, "##version").size(), 3u);
  // Typing into the second field must change only the second row, as the snapshot below checks.
  ASSERT_TRUE(ui.type_into(ui.items(title, "##version")[1], "v7"));
  ui.frame();
  {
    const auto now = snapshot(page.devices);
    EXPECT_EQ(now[0].version_text, "");
    EXPECT_EQ(now[1].version_text, "v7");
    EXPECT_EQ(now[2].version_text, "");
  }
  ASSERT_TRUE(ui.click(ui.items(title, "upload").at(1)));
  ASSERT_TRUE(test::wait_until([&] { return st_.with([&] { return st_.uploads == 1 && st_.device_calls == 2; }); }));
  std::lock_guard lk(st_.mu);
  ASSERT_EQ(st_.parts.size(), 3u);
  // The first two parts carry the second row's id 22 and its typed "v7".
  EXPECT_EQ(st_.parts[0].content, "22");
  EXPECT_EQ(st_.parts[1].content, "v7");
}

// Each row on one line, as drawn: the label, the version field and the
// 30-point "upload" button, centred in a 40-point row; the caption fits the
// button at the font's size while the label keeps its own; in a narrow
// window the label is cut before the version field.
TEST_F(FwUploadPageTest, RowsAreDrawnWholeAndCutOnlyTheirLabel) {
  api::COOKIE.set("sid=admin");
  set_devices(R"({"errCode":0,"data":{"devices":[)" + device_json(1, "5") + "," + device_json(2, "6") + "]}}");
  FwUploadPage page;
  rt::block_on(fm_upload::refresh_devices(page.devices));
  std::optional<ImVec2> size;
  bool open = true;
  test::UiDriver ui([&] {
    // Sets the window size by its title before show in every frame while a size is chosen, so the
    // page is drawn at each test width.
    if (size) ImGui::SetWindowSize(std::string(page.name()).c_str(), *size);
    page.show(open);
  });
  const std::string title(page.name());
  for (float width : {720.0f, 260.0f}) {
    SCOPED_TRACE(width);
    size = ImVec2(width, 360.0f);
    // Two frames let the new size take effect before items are measured.
    ui.frame();
    ui.frame();
    const auto fields = ui.items(title, "##version");
    const auto buttons = ui.items(title, "upload");
    ASSERT_EQ(fields.size(), 2u);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(page.rows_built(), 2u) << "the rows of this frame";
    const auto glyphs = ui.glyphs(title);
    // Rows start one 40-point row plus the vertical item spacing apart; with a spacing of 4 that
    // would be 44 points.
    const float pitch = 40.0f + ImGui::GetStyle().ItemSpacing.y;
    EXPECT_FLOAT_EQ(buttons[1].rect.Min.y - buttons[0].rect.Min.y, pitch);
    for (int i = 0; i < 2; ++i) {
      const auto& field = fields[i];
      const auto& button = buttons[i];
      EXPECT_TRUE(button.whole());
      EXPECT_TRUE(field.whole());
      EXPECT_FLOAT_EQ(button.rect.GetWidth(), 30.0f);
      EXPECT_FLOAT_EQ(button.rect.GetHeight(), 30.0f);
      EXPECT_LT(field.rect.Max.x, button.rect.Min.x);
      EXPECT_NEAR(field.rect.GetCenter().y, button.rect.GetCenter().y, 0.5f);
      // The caption: whole, inside the button.
      const auto caption = test::UiDriver::glyphs_in(glyphs, button.rect);
      EXPECT_EQ(test::UiDriver::text_in(glyphs, button.rect), "upload");
      for (const auto& g : caption) {
        EXPECT_TRUE(g.whole() && button.rect.Contains(g.rect)) << g.code;
        // A scale below 1 means the caption was shrunk to fit the 30-point button.
        EXPECT_LT(g.scale, 1.0f);
      }
      // The label: left of the field, at the font's size, on the row's
      // middle, its drawing cut before the field.
      const ImRect left(-FLT_MAX, button.rect.Min.y - 10.0f, field.rect.Min.x, button.rect.Max.y + 10.0f);
      const auto label = test::UiDriver::glyphs_in(glyphs, left);
      ASSERT_FALSE(label.empty());
      const std::string id = std::to_string(i + 1);
      const std::string text = test::UiDriver::text_in(label, left);
      // text_in returns the label without its spaces; for the first row this is
      // "id:1name:n1displayname:dversion:5/5".
      const std::string whole = "id:" + id + "name:n" + id + "displayname:dversion:" + std::to_string(i + 5) + "/" +
                                std::to_string(i + 5);
      // At 720 points the whole label fits; at 260 it must be a cut prefix of at least three
      // characters.
      if (width > 700.0f) {
        EXPECT_EQ(text, whole);
      } else {
        EXPECT_EQ(whole.rfind(text, 0), 0u) << text;
        EXPECT_GE(text.size(), 3u) << text;
        EXPECT_LT(text.size(), whole.size()) << text;
      }
      for (const auto& g : label) {
        EXPECT_FLOAT_EQ(g.scale, 1.0f);
        // A glyph's visible right edge is the nearer of its own edge and its clip edge; it must
        // not pass the field's left side.
        EXPECT_LE(std::min(g.rect.Max.x, g.clip.Max.x), field.rect.Min.x) << g.code;
        // Each glyph's middle sits within 1 point of the button's centre, so the label is centred
        // in the row.
        EXPECT_NEAR(g.top + ImGui::GetTextLineHeight() * 0.5f, button.rect.GetCenter().y, 1.0f);
      }
    }
    // The rows fill the table's width exactly: a sideways swipe over it
    // moves nothing.
    ImGuiIO& io = ImGui::GetIO();
    // A sideways wheel over the table; the button's unchanged x afterwards shows there was nothing
    // to scroll.
    io.MousePos = fields[0].rect.GetCenter();
    ui.frame();
    io.MouseWheelH = -3.0f;
    ui.frame();
    ui.frame();
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    ui.frame();
    EXPECT_EQ(ui.items(title, "upload").at(0).rect.Min.x, buttons[0].rect.Min.x);
  }
}

// With 10000 rows the page builds only the rows in view, fewer than 40, yet sizes the scroll area
// for all of them.
TEST_F(FwUploadPageTest, TenThousandRowsBuildOnlyThoseInView) {
  api::COOKIE.set("sid=admin");
  FwUploadPage page;
  {
    std::lock_guard lk(page.devices->mu);
    for (int i = 0; i < 10000; ++i)
      page.devices->rows.push_back(fm_upload::DeviceRow{api::Device{i, "n", "d", "1", "c"}, {}});
  }
  draw(page);
  draw(page);
  EXPECT_GT(page.rows_built(), 0u);
  EXPECT_LT(page.rows_built(), 40u);
  ImGuiWindow* area = scroll_area();
  ASSERT_NE(area, nullptr);
  const float row = 40.0f + ImGui::GetStyle().ItemSpacing.y;
  // With a spacing of 4, 10000 rows of 44 points give a content height of about 440000, within two
  // rows.
  EXPECT_NEAR(area->ContentSize.y, 10000 * row, 2 * row) << "the scroll area is as tall as all rows";
}

}  // namespace
}  // namespace tq::ui

namespace tq::ui {
namespace {

// The start folder is the working folder; once that folder is removed it cannot be determined, and
// HOME is used instead.
TEST(FileDialogStart, WorkingFolderElseHome) {
  const fs::path before = fs::current_path();
  EXPECT_EQ(platform::dialog_start_folder(), before);
  char tmpl[] = "/tmp/tq-gone-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  ASSERT_EQ(chdir(tmpl), 0);
  fs::remove(tmpl);  // the working folder is gone: it cannot be determined
  const fs::path start = platform::dialog_start_folder();
  // Returns to the original folder before asserting, so a failure here does not leave later tests
  // in a removed folder.
  ASSERT_EQ(chdir(before.c_str()), 0);
  ASSERT_NE(std::getenv("HOME"), nullptr);
  EXPECT_EQ(start, fs::path(std::getenv("HOME")));
}

}  // namespace
}  // namespace tq::ui
