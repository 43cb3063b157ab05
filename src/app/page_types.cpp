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
#include "ui/fw_upload.hpp"
#include "ui/mirth_loot.hpp"

namespace tq::app {

void register_page_types() {
  ui::register_page_type(ui::PagePosition::FwUpload, [] { return std::make_unique<ui::FwUploadPage>(); });
  ui::register_page_type(ui::PagePosition::MirthLoot, [] { return std::make_unique<ui::MirthLootPage>(); });
}

}  // namespace tq::app
