// The landing page's texts, from the program's bilingual table.
#include "host/landing_page.hpp"
#include "texts/texts.hpp"

namespace glw {
namespace {

LandingText both(TextId id) {
  const TextPair pair = text_pair(id);
  return {pair.english, pair.chinese};
}

}  // namespace

LandingTexts landing_texts() {
  return {
      both(TextId::AppName),         both(TextId::InvitedToWatch), both(TextId::FirstTimeDownload),
      both(TextId::DownloadExe),     both(TextId::SmartScreenHelp), both(TextId::ThenOpenShare),
      both(TextId::OpenViewer),      both(TextId::ClickLinkAgain), both(TextId::NeedsWindowsNvidiaTailscale),
  };
}

}  // namespace glw
