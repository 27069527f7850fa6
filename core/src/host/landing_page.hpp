#pragma once
// The landing page a viewer's browser gets from the host: how to watch, the download, and a
// button that opens the direct link built in the browser from the token in the URL fragment
// (the fragment never reaches the server). Bilingual; light or dark as the browser prefers.
#include <string>
#include <string_view>

namespace glw {

struct LandingText {
  std::string_view english;
  std::string_view chinese;
};

// The page's texts, in the order they appear.
struct LandingTexts {
  LandingText title;        // the product name
  LandingText invited;      // heading
  LandingText first_time;   // download the viewer and run it once
  LandingText download;     // the download button
  LandingText smartscreen;  // what to do when Windows does not recognise the app
  LandingText then_open;
  LandingText open_viewer;  // the button holding the direct link
  LandingText click_again;  // shown when the address carries no token
  LandingText needs;        // what the viewer's computer needs
};

// The texts from the program's bilingual table.
LandingTexts landing_texts();

// The whole HTML document, built once per serving thread.
std::string build_landing_page(const LandingTexts& texts = landing_texts());

}  // namespace glw
