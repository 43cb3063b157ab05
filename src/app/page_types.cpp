// Where the page types plug in: one registration per page type, at its fixed
// position of the page order (the selection file's entry i decides page i).
//   0 "💾 PX FW Upgrade"   PagePosition::VktUpgrade
//   1 "⬆ FW Upload"        PagePosition::FwUpload
//   2 "🐛 CMD Tmp Test"    PagePosition::CmdTmpTest
//   3 "🎬 24 test mode"    PagePosition::Test24New
//   4 "🏆 Mirth Loot User" PagePosition::MirthLoot
// e.g.
//   ui::register_page_type(ui::PagePosition::VktUpgrade,
//                          [] { return std::make_unique<ui::VktUpgradePage>(); });
#include "app/egui_app.hpp"
#include "ui/cmd_tmp_test.hpp"
#include "ui/test24_new.hpp"
#include "ui/vkt_upgrade.hpp"

namespace tq::app {

void register_page_types() {
  ui::register_page_type(ui::PagePosition::VktUpgrade, [] { return std::make_unique<ui::VktUpgradePage>(); });
  ui::register_page_type(ui::PagePosition::CmdTmpTest, [] { return std::make_unique<ui::CmdTmpTestPage>(); });
  ui::register_page_type(ui::PagePosition::Test24New, [] { return std::make_unique<ui::Test24NewPage>(); });
}

}  // namespace tq::app
