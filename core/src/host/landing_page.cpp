#include "host/landing_page.hpp"

#include <fmt/format.h>

#include "host/landing_http.hpp"

namespace glw {
namespace {

// The program's theme in CSS: light by default, dark when the browser prefers it.
constexpr std::string_view STYLE = R"css(
:root{color-scheme:light dark;--bg:rgb(248,248,248);--card:rgb(255,255,255);--text:rgb(41,41,41);--subdued:rgb(80,80,80);--accent:rgb(238,184,196);--on-accent:rgb(59,22,31);--subtle:rgb(233,233,233)}
@media (prefers-color-scheme:dark){:root{--bg:rgb(17,17,17);--card:rgb(34,34,34);--text:rgb(219,219,219);--subdued:rgb(175,175,175);--subtle:rgb(57,57,57)}}
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:var(--bg);color:var(--text);font:14px/1.5 "Segoe UI","Microsoft YaHei UI",sans-serif}
main{background:var(--card);border-radius:16px;padding:32px;max-width:460px;margin:16px;box-shadow:0 6px 16px rgba(0,0,0,.16)}
h1{font-size:22px;margin:0 0 16px}
p{margin:12px 0}
.subdued{color:var(--subdued)}
.button{display:inline-block;padding:6px 16px;border-radius:16px;text-decoration:none;background:var(--subtle);color:var(--text)}
.button.primary{background:var(--accent);color:var(--on-accent)}
[hidden]{display:none!important}
)css";

// Language from the browser; the direct link from a fragment of exactly 32 hex digits.
constexpr std::string_view SCRIPT = R"js(
(function(){
var zh=(navigator.language||"").toLowerCase().indexOf("zh")===0;
var els=document.querySelectorAll("[data-en]");
for(var i=0;i<els.length;i++){els[i].textContent=els[i].getAttribute(zh?"data-zh":"data-en");}
if(zh){document.documentElement.lang="zh";}
var token=location.hash.charAt(0)==="#"?location.hash.substring(1):location.hash;
if(/^[0-9a-fA-F]{32}$/.test(token)){
document.getElementById("open-link").href="glw://"+location.host+"/"+token.toLowerCase();
document.getElementById("open").hidden=false;
document.getElementById("nolink").hidden=true;
}
})();
)js";

// `<tag attributes data-en data-zh>English</tag>`, every text escaped.
std::string text_element(std::string_view tag, std::string_view attributes, const LandingText& text) {
  // The English text is escaped once and used twice, as the data-en attribute and as the default
  // content, so the page reads in English when the script does not run. Escaping the double quote
  // keeps a text from closing its attribute.
  const std::string en = escape_html(text.english);
  return fmt::format("<{0}{1} data-en=\"{2}\" data-zh=\"{3}\">{2}</{0}>", tag, attributes, en, escape_html(text.chinese));
}

}  // namespace

std::string build_landing_page(const LandingTexts& t) {
  std::string page;
  page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  page += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  // The title is English only: it has no data attributes, so the script never changes it.
  page += fmt::format("<title>{}</title>\n<style>{}</style>\n</head>\n<body>\n<main>\n", escape_html(t.title.english), STYLE);
  page += text_element("h1", "", t.invited) + "\n";
  page += text_element("p", "", t.first_time) + "\n";
  page += "<p>" + text_element("a", " class=\"button\" href=\"/download\"", t.download) + "</p>\n";
  page += text_element("p", " class=\"subdued\"", t.smartscreen) + "\n";
  page += text_element("p", "", t.then_open) + "\n";
  // This paragraph starts hidden. The script shows it and sets open-link's href only when a valid
  // token is present; otherwise the href stays "#".
  page += "<p id=\"open\" hidden>" + text_element("a", " class=\"button primary\" id=\"open-link\" href=\"#\"", t.open_viewer) +
          "</p>\n";
  // The script finds this text by the id nolink and hides it once a token is found.
  page += text_element("p", " id=\"nolink\"", t.click_again) + "\n";
  page += text_element("p", " class=\"subdued\"", t.needs) + "\n";
  // The script comes after main so that the elements it looks up by id already exist when it runs.
  page += fmt::format("</main>\n<script>{}</script>\n</body>\n</html>\n", SCRIPT);
  return page;
}

}  // namespace glw
