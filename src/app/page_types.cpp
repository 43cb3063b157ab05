// Where the page types plug in: one registration per page type, at its fixed
// position of the page order (the selection file's entry i decides page i).
#include "app/egui_app.hpp"
#include "ui/cmd_tmp_test.hpp"
#include "ui/fw_upload.hpp"
#include "ui/mirth_loot.hpp"
#include "ui/test24_new.hpp"
#include "ui/vkt_upgrade.hpp"

namespace tq::app {

void register_page_types() {
  ui::register_page_type(ui::PagePosition::VktUpgrade, [] { return std::make_unique<ui::VktUpgradePage>(); });
  ui::register_page_type(ui::PagePosition::FwUpload, [] { return std::make_unique<ui::FwUploadPage>(); });
  ui::register_page_type(ui::PagePosition::CmdTmpTest, [] { return std::make_unique<ui::CmdTmpTestPage>(); });
  ui::register_page_type(ui::PagePosition::Test24New, [] { return std::make_unique<ui::Test24NewPage>(); });
  ui::register_page_type(ui::PagePosition::MirthLoot, [] { return std::make_unique<ui::MirthLootPage>(); });
}

}  // namespace tq::app
