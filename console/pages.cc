/*
 * Builds the console's HTML pages as whole strings: the sign-in page, the list of counters and one
 * counter's page. Every page opens with AppendHead, which adds the title and the inline style, and
 * a signed-in page adds AppendTopBar. The result of the last action arrives in a ConsoleView and
 * shows either as a banner or beside the field it concerns. The list page reads rows through
 * CollectRows, sorts them by a key it checks first, and renders a table that the style turns into
 * cards on narrow screens. The counter page reads the value, the description and the per-day
 * history from the store.
 */
#include "console/pages.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "abi/ascii.h"
#include "chart/day_chart.h"
#include "console/actions.h"
#include "console/form_text.h"
#include "exchange/day_date.h"
#include "extension/html_escape.h"
#include "manager/name_rules.h"
#include "resources/string_ids.h"
#include "store/stored_description.h"

namespace vormel {

namespace {

// The whole look: custom properties for the two schemes, cards below 720 px (with a sort form
// in place of the hidden column heads, and a chart of fewer days that fits the width).
// Contrasts are at least 4.5:1 for text on every background they are used on.
constexpr char kStyle[] =
    ":root{color-scheme:light dark;--bg:#f5f6f8;--fg:#1b1f24;--muted:#4f5863;--card:#fff;"
    "--line:#c9d1d9;--accent:#0550ae;--on-accent:#fff;--ok-bg:#dafbe1;--ok-fg:#0f5323;"
    "--err-bg:#ffebe9;--err-fg:#a40e26;--danger:#b3261e;--focus:#0969da}"
    "@media (prefers-color-scheme:dark){:root{--bg:#0d1117;--fg:#e6edf3;--muted:#a2acb7;"
    "--card:#161b22;--line:#3b434d;--accent:#58a6ff;--on-accent:#0d1117;--ok-bg:#10301c;"
    "--ok-fg:#7ee2a0;--err-bg:#3a1418;--err-fg:#ffa198;--danger:#ff7b72;--focus:#79c0ff}}"
    "*{box-sizing:border-box}"
    "body{margin:0;background:var(--bg);color:var(--fg);"
    "font:16px/1.5 system-ui,-apple-system,'Segoe UI',Roboto,Helvetica,Arial,sans-serif}"
    "a{color:var(--accent)}"
    ":focus-visible{outline:3px solid var(--focus);outline-offset:2px}"
    ".top{background:var(--card);border-bottom:1px solid var(--line)}"
    ".top div{max-width:1200px;margin:0 auto;padding:10px 16px;display:flex;gap:12px;"
    "align-items:center;justify-content:space-between;flex-wrap:wrap}"
    ".brand{font-weight:700;font-size:1.1rem;color:var(--fg);text-decoration:none}"
    ".top form{margin:0}"
    "main{max-width:1200px;margin:0 auto;padding:8px 16px 48px}"
    "main.narrow{max-width:440px;padding-top:10vh}main.narrow h1{margin-top:0}"
    ".alt{margin-top:20px;padding-top:12px;border-top:1px solid var(--line)}"
    ".alt p{margin:0 0 8px}"
    "h1{font-size:1.6rem;margin:16px 0 8px}h2{font-size:1.2rem;margin:0 0 12px}"
    "section{background:var(--card);border:1px solid var(--line);border-radius:10px;"
    "padding:16px;margin:16px 0;min-width:0}"
    ".grid{display:grid;gap:0 16px;grid-template-columns:repeat(auto-fit,minmax(300px,1fr))}"
    "label{display:block;font-weight:600;margin:8px 0 4px}"
    "input[type=text],input[type=password],input[type=search],input[type=file],select,"
    "textarea{width:100%;font:inherit;color:inherit;background:var(--bg);border:1px solid "
    "var(--muted);border-radius:6px;padding:8px 10px;scroll-margin-top:6rem}"
    "textarea{font:14px/1.4 ui-monospace,Menlo,Consolas,monospace;resize:vertical;"
    "field-sizing:content;overflow-wrap:anywhere}"
    "input[aria-invalid=true]{border:2px solid var(--err-fg)}"
    ".field-err{color:var(--err-fg);font-weight:600;margin:4px 0 0}"
    "[hidden]{display:none!important}"
    ".vh{position:absolute;width:1px;height:1px;overflow:hidden;clip-path:inset(50%);"
    "white-space:nowrap}"
    ".check{display:flex;gap:8px;align-items:flex-start;margin:8px 0}"
    ".check input{width:20px;height:20px;margin:2px 0 0;flex:none}"
    ".check label{margin:0;font-weight:400}"
    "button,.button{display:inline-block;font:inherit;font-weight:600;border:1px solid "
    "var(--accent);border-radius:6px;padding:8px 16px;margin-top:12px;cursor:pointer;"
    "background:var(--accent);color:var(--on-accent);text-decoration:none}"
    ".quiet{background:transparent;color:var(--accent);margin:0}.wide{width:100%}"
    "button.danger{background:var(--danger);border-color:var(--danger);color:var(--on-accent)}"
    ".hint,.muted{color:var(--muted);font-size:.9rem;margin:4px 0 0}"
    ".msg{border:1px solid;border-radius:8px;padding:12px 16px;margin:16px 0;font-weight:600}"
    ".ok{background:var(--ok-bg);color:var(--ok-fg)}"
    ".err{background:var(--err-bg);color:var(--err-fg)}"
    ".search{display:flex;gap:8px;align-items:flex-end;flex-wrap:wrap}"
    ".search div{flex:1 1 220px}.search button{margin:0}.sortby{display:none;margin-top:8px}"
    ".scroll{overflow-x:auto}"
    "table{width:100%;border-collapse:collapse}"
    "th,td{text-align:left;padding:8px;border-bottom:1px solid var(--line);vertical-align:middle}"
    "th a{color:inherit}.num{text-align:right;font-variant-numeric:tabular-nums}"
    "td svg,.chart svg{max-width:100%;height:auto;display:block}"
    ".stats{display:flex;flex-wrap:wrap;gap:8px 32px;margin:0}"
    ".stats div{min-width:90px}.stats dt{color:var(--muted);font-size:.9rem}"
    ".stats dd{margin:0;font-size:1.4rem;font-weight:700;font-variant-numeric:tabular-nums}"
    ".embed{display:grid;grid-template-columns:minmax(0,1fr);gap:4px;margin:12px 0}"
    ".embed img{max-width:100%}.embed button{justify-self:start;margin:0;padding:4px 12px}"
    "details{border-top:1px solid var(--line);padding:8px 0}"
    "summary{cursor:pointer;font-weight:600;padding:4px 0}"
    ".days-30{display:none}"
    "@media (max-width:720px){table.list thead{display:none}"
    "table.list tr{display:block;border:1px solid var(--line);border-radius:8px;margin:8px 0;"
    "padding:4px 12px}"
    "table.list td{display:flex;justify-content:space-between;gap:12px;border:0;padding:4px 0;"
    "text-align:right;overflow-wrap:anywhere}"
    "table.list td::before{content:attr(data-label);color:var(--muted);text-align:left;"
    "flex:none}"
    "table.list td.title{justify-content:flex-start;text-align:left;font-weight:700;"
    "font-size:1.1rem}table.list td.title::before{content:none}"
    ".sortby{display:flex}.days-90{display:none}.days-30{display:block}}";

// The table text is escaped before it is appended, so any markup characters in a string show as
// text.
void AppendText(std::string& page, unsigned id, std::string_view insert = {}) {
  AppendEscaped(page, ConsoleText(id, insert));
}

void AppendHead(std::string& page, std::string_view title) {
  page +=
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      "<meta name=\"referrer\" content=\"no-referrer\"><title>";
  AppendEscaped(page, title);
  // The separator is added only when there is a page title, so an empty title leaves just the
  // console's name.
  if (!title.empty()) page += " \xE2\x80\x93 ";
  AppendText(page, IDS_CONSOLE_TITLE);
  page += "</title><style>";
  page += kStyle;
  page += "</style></head><body>";
}

void AppendTopBar(std::string& page) {
  page += "<header class=\"top\"><div><a class=\"brand\" href=\"Vormel.dll?console\">";
  AppendText(page, IDS_CONSOLE_TITLE);
  // Sign-out is sent as a POST form with a button, not as a link that would send a GET.
  page +=
      "</a><form method=\"post\" action=\"Vormel.dll?consolesignout\">"
      "<button type=\"submit\" class=\"quiet\">Sign out</button></form></div></header>";
}

// The sentence of the last action at the top of the page; one about a field shows beside it.
void AppendResult(std::string& page, const ConsoleResult* result) {
  // A null result means there was no action to report. A result tied to a field is shown by that
  // field's form instead; on these pages only the reset form does this.
  if (result == nullptr || !result->field.empty()) return;
  // role alert makes screen readers read an error out at once; role status announces a success
  // without interrupting.
  page += result->error ? "<p class=\"msg err\" role=\"alert\">"
                        : "<p class=\"msg ok\" role=\"status\">";
  AppendEscaped(page, result->text);
  page += "</p>";
}

// `url` (form-encoded) as an attribute value.
void AppendHref(std::string& page, std::string_view url) { AppendEscaped(page, url); }

void AppendNumber(std::string& page, std::uint64_t value) { page += std::to_string(value); }

// An empty `part` matches every text, so an empty search keeps every row. The scan tries each
// start position in turn; for example, "Home" contains "OM".
bool ContainsNoCase(std::string_view text, std::string_view part) {
  if (part.empty()) return true;
  if (part.size() > text.size()) return false;
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (EqualsNoCase(text.substr(i, part.size()), part)) return true;
  }
  return false;
}

// One counter as the list shows it. today, week and total are sums over the history days the store
// keeps, and they stay 0 when there is no history.
struct Row {
  std::string name;
  std::int32_t value = 0;
  std::string desc;
  std::string created;
  std::uint64_t today = 0;
  std::uint64_t week = 0;
  std::uint64_t total = 0;
  std::vector<std::uint64_t> month;  // the last 30 days, oldest first; empty without history
};

// The number of days in each row's sparkline, in the site chart, and in the narrow-screen chart on
// a counter's page.
constexpr int kSparkDays = 30;

// The live counters that `search` finds, with their figures.
std::vector<Row> CollectRows(const CounterStore& store, std::string_view search) {
  std::vector<Row> rows;
  const int kept = store.HistoryDays();
  store.ForEachCounterDays(
      kept > 0 ? kept : 1, [&](const char* name, std::int32_t value,
                               const DescriptionSnapshot& descriptions, const std::uint32_t* days) {
        // Names that fail PassesFirstByteTest are left out of the list and out of its count.
        if (!PassesFirstByteTest(name)) return;
        // The buffer has one byte more than the capacity, for the terminating NUL. A counter
        // without a stored description reads as the empty default.
        char stored[kStoredDescriptionCapacity + 1];
        descriptions.Find(name, "", stored, sizeof stored);
        const DescriptionFields fields = SplitStoredDescription(stored);
        // The search matches either the name or the description text, in either case as
        // EqualsNoCase judges it.
        if (!ContainsNoCase(name, search) && !ContainsNoCase(fields.text, search)) return;
        Row row;
        row.name = name;
        row.value = value;
        row.desc = fields.text;
        row.created = fields.created;
        if (days != nullptr) {
          row.month.assign(kSparkDays, 0);
          // days[kept-1] is today. Worked example with kept = 90: i = 89 is age 0, which counts
          // for today, the week and month[29]; i = 60 is age 29 and goes to month[0]; i = 59 is
          // age 30 and counts only in the total.
          for (int i = 0; i < kept; ++i) {
            const int age = kept - 1 - i;  // 0: today
            if (age == 0) row.today = days[i];
            if (age < 7) row.week += days[i];
            if (age < kSparkDays)
              row.month[static_cast<std::size_t>(kSparkDays - 1 - age)] = days[i];
            row.total += days[i];
          }
        }
        rows.push_back(std::move(row));
      });
  return rows;
}

void SortRows(std::vector<Row>& rows, std::string_view key, bool descending) {
  // Ties, and any key not listed, fall back to the name, so the order never depends on the order
  // of the store.
  auto less = [&](const Row& a, const Row& b) {
    if (key == "value" && a.value != b.value) return a.value < b.value;
    if (key == "today" && a.today != b.today) return a.today < b.today;
    if (key == "week" && a.week != b.week) return a.week < b.week;
    if (key == "total" && a.total != b.total) return a.total < b.total;
    if (key == "desc" && a.desc != b.desc) return a.desc < b.desc;
    if (key == "created" && a.created != b.created) return a.created < b.created;
    return a.name < b.name;
  };
  // Descending swaps the arguments, which also reverses the name tie-break. For example, under
  // "-value" two counters with equal values come Z to A.
  std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
    return descending ? less(b, a) : less(a, b);
  });
}

// `number` right-aligns the column and makes its first click and first menu option descending.
// `history` drops the column when the store keeps no days.
struct Column {
  std::string_view key;
  std::string_view label;
  bool number;
  bool history;
};

// The order of these entries sets the order of the table's columns and of the sort menu's options.
constexpr Column kColumns[] = {
    {"name", "Name", false, false},       {"value", "Value", true, false},
    {"today", "Today", true, true},       {"week", "7 days", true, true},
    {"total", "Total", true, true},       {"desc", "Description", false, false},
    {"created", "Created", false, false},
};

// The cards' sort control (the table's column heads hide below 720 px): every column in both
// orders, submitted with the search it keeps.
void AppendSortForm(std::string& page, std::string_view search, std::string_view sortKey,
                    bool descending, bool history) {
  page +=
      "<form method=\"get\" action=\"Vormel.dll\" class=\"search sortby\">"
      "<input type=\"hidden\" name=\"MfcISAPICommand\" value=\"console\">";
  // The current search goes along as a hidden field, so changing the order keeps the filter.
  if (!search.empty()) {
    page += "<input type=\"hidden\" name=\"q\" value=\"";
    AppendEscaped(page, search);
    page += "\">";
  }
  page += "<div><label for=\"sort\">Sort by</label><select id=\"sort\" name=\"sort\">";
  for (const Column& column : kColumns) {
    if (column.history && !history) continue;
    // Numbers offer the largest first, texts A to Z first, as the column heads do.
    for (const bool down : {column.number, !column.number}) {
      page += "<option value=\"";
      if (down) page += '-';
      page += column.key;
      page += '"';
      // Only the option that matches both the key, already checked by AppendListPage, and the
      // direction is marked selected.
      if (column.key == sortKey && down == descending) page += " selected";
      page += '>';
      page += column.label;
      // Created uses date wording in place of the A to Z wording that other text columns get.
      if (column.key == "created") {
        page += down ? ", newest first" : ", oldest first";
      } else if (column.number) {
        page += down ? ", largest first" : ", smallest first";
      } else {
        page += down ? ", Z to A" : ", A to Z";
      }
      page += "</option>";
    }
  }
  page += "</select></div><button type=\"submit\">Sort</button></form>";
}

void AppendSparkCell(std::string& page, const Row& row, std::int32_t today) {
  page += "<td data-label=\"30 days\">";
  AppendSparkline(page, today, row.month);
  page += "</td>";
}

void AppendSiteChart(std::string& page, const CounterStore& store) {
  // The zeros are padded at the front. With HistoryDays = 10, SiteDays fills days[20] to days[29],
  // so the 20 oldest bars stay at zero.
  std::vector<std::uint64_t> days(kSparkDays, 0);
  const int count = std::min(kSparkDays, store.HistoryDays());
  // No section is drawn when history is off or when SiteDays fails.
  if (count <= 0 || !store.SiteDays(count, days.data() + (kSparkDays - count))) return;
  page += "<section aria-labelledby=\"site-h\"><h2 id=\"site-h\">All counters, last 30 days</h2>";
  page += "<div class=\"chart\">";
  AppendDayBars(page, "Hits per day, all counters", store.Today(), days);
  page += "</div>";
  page += "</section>";
}

void AppendAddSection(std::string& page) {
  page +=
      "<section aria-labelledby=\"add-h\"><h2 id=\"add-h\">Add a counter</h2>"
      "<form method=\"post\" action=\"Vormel.dll?consoleadd\">"
      "<label for=\"add-name\">Name</label>"
      "<input type=\"text\" id=\"add-name\" name=\"name\" required autocomplete=\"off\" "
      "spellcheck=\"false\" aria-describedby=\"add-name-hint\">"
      "<p class=\"hint\" id=\"add-name-hint\">";
  // The hint under the name field is the name rule from the module's string table.
  AppendText(page, IDS_CONSOLE_NAME_RULE);
  page +=
      "</p><label for=\"add-desc\">Description (optional)</label>"
      "<input type=\"text\" id=\"add-desc\" name=\"desc\" autocomplete=\"off\" "
      "aria-describedby=\"add-desc-hint\"><p class=\"hint\" id=\"add-desc-hint\">"
      "At most 64 bytes, no comma.</p>"
      "<button type=\"submit\">Add counter</button></form></section>";
}

void AppendExchangeSection(std::string& page) {
  // The file field is named csv and the form is sent as multipart/form-data, the kind of body
  // MultipartField takes apart.
  page +=
      "<section aria-labelledby=\"backup-h\"><h2 id=\"backup-h\">Back up and restore</h2>"
      "<p class=\"muted\">Every counter with its value, description and creation date, as a "
      "CSV file.</p><a class=\"button\" href=\"Vormel.dll?consoleexport\" download>"
      "Download export</a>"
      "<form method=\"post\" action=\"Vormel.dll?consoleimport\" enctype=\"multipart/form-data\">"
      "<label for=\"import-file\">File to import</label>"
      "<input type=\"file\" id=\"import-file\" name=\"csv\" accept=\".csv,text/csv\" required "
      "aria-describedby=\"import-hint\"><p class=\"hint\" id=\"import-hint\">";
  AppendText(page, IDS_CONSOLE_IMPORT_HINT);
  page += "</p><button type=\"submit\">Import file</button></form></section>";
}

// Percent-encoded for a `p=` image parameter (the frame decodes it before the parser reads).
std::string EncodedName(std::string_view name) {
  // For example, "my page" becomes my%20page, and a comma becomes %2C, so a name cannot add
  // another parameter to `p=`.
  std::string encoded;
  AppendFormEncoded(encoded, name);
  return encoded;
}

// A snippet shown whole in a read-only box, with a Copy button that the page's script shows
// (without script the box's text is selected and copied by hand).
void AppendSnippet(std::string& page, std::string_view id, std::string_view label,
                   std::string_view preview, std::string_view snippet) {
  // `id` ties together the label, the textarea and the button's data-copy. The script uses
  // data-copy to find the box it copies.
  page += "<div class=\"embed\"><label for=\"";
  page += id;
  page += "\">";
  AppendEscaped(page, label);
  page += "</label>";
  // An empty preview draws no image; the Markdown snippet passes none.
  if (!preview.empty()) {
    page += "<img alt=\"\" src=\"";
    AppendEscaped(page, preview);
    page += "\">";
  }
  page += "<textarea readonly rows=\"3\" spellcheck=\"false\" id=\"";
  page += id;
  page += "\">";
  AppendEscaped(page, snippet);
  // The button starts hidden and only kCopyScript shows it. Its visually hidden text gives each
  // Copy button a distinct name for screen readers.
  page += "</textarea><button type=\"button\" class=\"quiet copy\" hidden data-copy=\"";
  page += id;
  page += "\">Copy<span class=\"vh\"> ";
  AppendEscaped(page, label);
  page += "</span></button></div>";
}

// Shows the Copy buttons and copies a box's text; where the clipboard interface is missing
// (a page served over plain HTTP) the box's text is selected for the browser's own copy.
constexpr char kCopyScript[] =
    "<script>for(const b of document.querySelectorAll('button.copy')){b.hidden=false;"
    "b.addEventListener('click',async()=>{const f=document.getElementById(b.dataset.copy);"
    "const t=b.firstChild;f.focus();f.select();let done=false;"
    "try{await navigator.clipboard.writeText(f.value);done=true}"
    "catch(e){done=document.execCommand('copy')}"
    "t.data=done?'Copied':'Selected: press Ctrl+C';setTimeout(()=>{t.data='Copy'},3000)})}"
    "</script>";

void AppendEmbedSection(std::string& page, std::string_view name, std::string_view moduleUrl) {
  // The name is encoded once and reused in every snippet and preview.
  const std::string encoded = EncodedName(name);
  page +=
      "<section aria-labelledby=\"embed-h\"><h2 id=\"embed-h\">Put it on a page</h2>"
      "<p class=\"muted\">Copy a snippet into your page. Each view of the page counts once; "
      "the previews here do not count.</p><details><summary>Image, in each digit style"
      "</summary><div class=\"grid\">";
  static constexpr std::string_view kDigits[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  for (std::string_view digits : kDigits) {
    // For a name "a b" and style c this gives df=a%20b,dd=c. The preview adds ",count=no" and uses
    // the relative Vormel.dll address, while the copied snippet uses `moduleUrl`.
    const std::string params = "df=" + encoded + ",dd=" + std::string(digits);
    const std::string url = std::string(moduleUrl) + "?counter?p=" + params;
    // The snippet is escaped into the textarea, so the box shows the HTML tag as text rather than
    // as an image.
    AppendSnippet(page, "embed-gif-" + std::string(digits), "Digit style " + std::string(digits),
                  "Vormel.dll?counter?p=" + params + ",count=no",
                  "<img src=\"" + url + "\" alt=\"visitors\">");
  }
  page += "</div></details><details><summary>Badge, in each style</summary><div class=\"grid\">";
  static constexpr std::string_view kStyles[] = {"flat", "flat-square", "for-the-badge", "plastic"};
  for (std::string_view style : kStyles) {
    const std::string params = "df=" + encoded + ",style=" + std::string(style);
    const std::string url = std::string(moduleUrl) + "?badge?p=" + params;
    AppendSnippet(page, "embed-badge-" + std::string(style), "Badge, " + std::string(style),
                  "Vormel.dll?badge?p=" + params + ",count=no",
                  "<img src=\"" + url + "\" alt=\"views\">");
  }
  // The Markdown badge passes no style parameter.
  const std::string markdown =
      "![views](" + std::string(moduleUrl) + "?badge?p=df=" + encoded + ")";
  page += "</div></details><details><summary>Badge in Markdown</summary>";
  AppendSnippet(page, "embed-markdown", "Badge in Markdown, for a README", {}, markdown);
  page += "</details></section>";
}

}  // namespace

// Builds a link back to the console with parameters in a fixed order, name, q, sort, r, and leaves
// out empty ones. For example, ConsoleUrl("a b") gives Vormel.dll?console&name=a%20b.
std::string ConsoleUrl(std::string_view name, std::string_view search, std::string_view sort,
                       std::string_view result) {
  std::string url = "Vormel.dll?console";
  const std::pair<std::string_view, std::string_view> parts[] = {
      {"name", name}, {"q", search}, {"sort", sort}, {"r", result}};
  for (const auto& [key, value] : parts) {
    if (value.empty()) continue;
    url += '&';
    url += key;
    url += '=';
    AppendFormEncoded(url, value);
  }
  return url;
}

void AppendSignInPage(std::string& page, const ConsoleResult* result) {
  AppendHead(page, "Sign in");
  page += "<main class=\"narrow\"><section><h1>";
  AppendText(page, IDS_CONSOLE_TITLE);
  page += "</h1><p>";
  AppendText(page, IDS_CONSOLE_SIGN_IN_PROMPT);
  page += "</p>";
  AppendResult(page, result);
  // The password form posts back to the console address itself.
  page +=
      "<form method=\"post\" action=\"Vormel.dll?console\">"
      "<label for=\"pass\">Password</label>"
      "<input type=\"password\" id=\"pass\" name=\"pass\" required "
      "autocomplete=\"current-password\" autofocus>"
      "<button type=\"submit\" class=\"wide\">Sign in</button>"
      // The manager reads the password from the same form: a link would come without it.
      "<div class=\"alt\"><p class=\"muted\">The compatible page of earlier versions, with the "
      "same password:</p><button type=\"submit\" class=\"quiet\" formaction=\"Vormel.dll?list\">"
      "Compatible service manager</button></div></form></section></main></body></html>\n";
}

void AppendListPage(std::string& page, const CounterStore& store, const ConsoleView& view) {
  const bool history = store.HistoryDays() > 0;
  std::string_view sortKey = view.sort;
  // A leading '-' means descending; for example, "-week" sorts by week with the largest first.
  const bool descending = sortKey.starts_with('-');
  if (descending) sortKey.remove_prefix(1);
  // Keys not found in kConsoleSortKeys, and history keys when the store keeps no days, fall back
  // to name. The direction is kept, so "-total" without history becomes name, Z to A.
  if (std::find(std::begin(kConsoleSortKeys), std::end(kConsoleSortKeys), sortKey) ==
          std::end(kConsoleSortKeys) ||
      (!history && (sortKey == "today" || sortKey == "week" || sortKey == "total"))) {
    sortKey = "name";
  }
  // Rows are collected and sorted before any output because the heading shows their count.
  std::vector<Row> rows = CollectRows(store, view.search);
  SortRows(rows, sortKey, descending);

  AppendHead(page, "Counters");
  AppendTopBar(page);
  page += "<main><h1>Counters</h1>";
  AppendResult(page, view.result);
  page += "<section aria-labelledby=\"list-h\"><h2 id=\"list-h\" class=\"muted\">";
  // The count is of the rows after the search, not of every counter in the store.
  page += std::to_string(rows.size());
  page += view.search.empty() ? " counters" : " counters found";
  page +=
      "</h2><form method=\"get\" action=\"Vormel.dll\" class=\"search\" role=\"search\">"
      "<input type=\"hidden\" name=\"MfcISAPICommand\" value=\"console\">";
  // The raw `view.sort`, as it arrived, goes along with a new search so that the order survives
  // it.
  if (!view.sort.empty()) {
    page += "<input type=\"hidden\" name=\"sort\" value=\"";
    AppendEscaped(page, view.sort);
    page += "\">";
  }
  page +=
      "<div><label for=\"search\">Search names and descriptions</label>"
      "<input type=\"search\" id=\"search\" name=\"q\" value=\"";
  AppendEscaped(page, view.search);
  page += "\"></div><button type=\"submit\">Search</button>";
  if (!view.search.empty()) {
    page += "<a class=\"button quiet\" href=\"";
    // "Show all" drops the search but keeps the order.
    AppendHref(page, ConsoleUrl({}, {}, view.sort));
    page += "\">Show all</a>";
  }
  page += "</form>";
  // With fewer than two rows there is nothing to order, so no sort form is drawn.
  if (rows.size() > 1) AppendSortForm(page, view.search, sortKey, descending, history);
  if (!history) {
    page += "<p class=\"hint\">";
    AppendText(page, IDS_CONSOLE_HISTORY_OFF);
    page += "</p>";
  }

  if (rows.empty()) {
    page += "<p>";
    AppendText(page, view.search.empty() ? IDS_CONSOLE_NO_COUNTERS : IDS_CONSOLE_NO_MATCH);
    page += "</p>";
  } else {
    page +=
        "<div class=\"scroll\" role=\"region\" aria-label=\"Counter table\" tabindex=\"0\">"
        "<table class=\"list\"><thead><tr>";
    for (const Column& column : kColumns) {
      if (column.history && !history) continue;
      const bool sorted = column.key == sortKey;
      page += "<th scope=\"col\"";
      if (column.number) page += " class=\"num\"";
      if (sorted) page += descending ? " aria-sort=\"descending\"" : " aria-sort=\"ascending\"";
      page += "><a href=\"";
      // A second click on the sorted column turns its order; numbers start with the largest.
      std::string next;
      if (sorted) {
        next = descending ? std::string(column.key) : "-" + std::string(column.key);
      } else {
        next = column.number ? "-" + std::string(column.key) : std::string(column.key);
      }
      // The column heads keep the search but not the result, so a banner does not come back after
      // a re-sort.
      AppendHref(page, ConsoleUrl({}, view.search, next));
      page += "\">";
      page += column.label;
      if (sorted) page += descending ? " \xE2\x96\xBC" : " \xE2\x96\xB2";
      page += "</a></th>";
    }
    // The sparkline column has no link and cannot be sorted.
    if (history) page += "<th scope=\"col\">30 days</th>";
    page += "</tr></thead><tbody>";
    // Today is read only when history is on; AppendSparkCell, which uses it, runs only then.
    const std::int32_t today = history ? store.Today() : 0;
    for (const Row& row : rows) {
      page += "<tr><td class=\"title\" data-label=\"Name\"><a href=\"";
      // Each name links to its counter's page through the `name` parameter.
      AppendHref(page, ConsoleUrl(row.name));
      page += "\">";
      AppendEscaped(page, row.name);
      page += "</a></td><td class=\"num\" data-label=\"Value\">";
      page += std::to_string(row.value);
      page += "</td>";
      if (history) {
        page += "<td class=\"num\" data-label=\"Today\">";
        AppendNumber(page, row.today);
        page += "</td><td class=\"num\" data-label=\"7 days\">";
        AppendNumber(page, row.week);
        page += "</td><td class=\"num\" data-label=\"Total\">";
        AppendNumber(page, row.total);
        page += "</td>";
      }
      page += "<td data-label=\"Description\">";
      AppendEscaped(page, row.desc);
      page += "</td><td data-label=\"Created\">";
      AppendEscaped(page, row.created);
      page += "</td>";
      if (history) AppendSparkCell(page, row, today);
      page += "</tr>";
    }
    page += "</tbody></table></div>";
    if (history) {
      page += "<p class=\"hint\">Total: the hits of the last ";
      page += std::to_string(store.HistoryDays());
      page += " days, the days the history keeps.</p>";
    }
  }
  page += "</section>";
  // The site chart sums every counter, so it is shown only on the unfiltered list.
  if (history && view.search.empty()) AppendSiteChart(page, store);
  page += "<div class=\"grid\">";
  AppendAddSection(page);
  AppendExchangeSection(page);
  page += "</div></main></body></html>\n";
}

// Returns false and appends nothing when the name fails the checks or the store has no counter of
// that name.
bool AppendCounterPage(std::string& page, const CounterStore& store, const ConsoleView& view) {
  const std::string name(view.counter);
  // A NUL would let the page of one counter show under a longer name.
  if (!PassesFirstByteTest(name.c_str()) || name.find('\0') != std::string::npos) return false;
  std::int32_t value = 0;
  // The value comes from FindValue. The description is found by walking every counter, because
  // only the walk gives access to the descriptions.
  if (!store.FindValue(name.c_str(), value)) return false;
  std::string desc;
  std::string created;
  store.ForEachCounter(
      [&](const char* entry, std::int32_t, const DescriptionSnapshot& descriptions) {
        // This comparison takes the entry as a C string, which is why a name containing a NUL was
        // turned away above.
        if (name != entry) return;
        char stored[kStoredDescriptionCapacity + 1];
        descriptions.Find(entry, "", stored, sizeof stored);
        const DescriptionFields fields = SplitStoredDescription(stored);
        desc = fields.text;
        created = fields.created;
      });

  AppendHead(page, name);
  AppendTopBar(page);
  page += "<main><p><a href=\"Vormel.dll?console\">\xE2\x86\x90 All counters</a></p><h1>";
  AppendEscaped(page, name);
  page += "</h1>";
  // The line shows the description, the creation date, or both joined by a separator, and is left
  // out when neither is present.
  if (!desc.empty() || !created.empty()) {
    page += "<p class=\"muted\">";
    AppendEscaped(page, desc);
    if (!created.empty()) {
      page += desc.empty() ? "Created " : " \xC2\xB7 created ";
      AppendEscaped(page, created);
    }
    page += "</p>";
  }
  AppendResult(page, view.result);

  const int kept = store.HistoryDays();
  // When no days are kept the vector is empty and CounterDays is never called, thanks to the
  // short-circuit on the next line.
  std::vector<std::uint32_t> days(static_cast<std::size_t>(kept > 0 ? kept : 0));
  // Without history, or when CounterDays fails, the figures show only the value and the page adds
  // the history-off hint.
  const bool history = kept > 0 && store.CounterDays(name.c_str(), kept, days.data());
  page += "<section aria-label=\"Figures\"><dl class=\"stats\"><div><dt>Value</dt><dd>";
  page += std::to_string(value);
  page += "</dd></div>";
  if (history) {
    std::uint64_t sums[4] = {};
    // A span of 0 means every kept day. With kept = 90, the sums cover ages below 1, 7 and 30, and
    // all 90 days. With kept under 30, "30 days" equals Total.
    static constexpr int kSpans[4] = {1, 7, 30, 0};
    static constexpr std::string_view kLabels[4] = {"Today", "7 days", "30 days", "Total"};
    for (int i = 0; i < kept; ++i) {
      const int age = kept - 1 - i;
      for (int s = 0; s < 4; ++s) {
        if (kSpans[s] == 0 || age < kSpans[s]) sums[s] += days[static_cast<std::size_t>(i)];
      }
    }
    for (int s = 0; s < 4; ++s) {
      page += "<div><dt>";
      page += kLabels[s];
      page += "</dt><dd>";
      AppendNumber(page, sums[s]);
      page += "</dd></div>";
    }
  }
  page += "</dl>";
  if (!history) {
    page += "<p class=\"hint\">";
    AppendText(page, IDS_CONSOLE_HISTORY_OFF);
    page += "</p>";
  }
  page += "</section>";

  if (history) {
    const std::int32_t today = store.Today();
    // At most 90 days are charted and listed, even when more are kept.
    const int shown = std::min(kept, 90);
    // recent holds the last `shown` entries of days, oldest first, so its last entry is today.
    std::vector<std::uint64_t> recent(days.end() - shown, days.end());
    page += "<section aria-labelledby=\"days-h\"><h2 id=\"days-h\">Hits per day</h2>";
    // Below 720 px the last 30 days, whose bars stay wide enough to read at a phone's width.
    const std::string title = "Hits per day, " + name;
    // Above 30 days, two charts are drawn. The style shows days-90 above 720 px and days-30 at 720
    // px and below. With 30 days or fewer, one chart serves both widths.
    if (shown > kSparkDays) {
      page += "<div class=\"chart days-90\">";
      AppendDayBars(page, title, today, recent);
      page += "</div><div class=\"chart days-30\">";
      AppendDayBars(
          page, title, today,
          std::span<const std::uint64_t>(recent).last(static_cast<std::size_t>(kSparkDays)));
      page += "</div>";
    } else {
      page += "<div class=\"chart\">";
      AppendDayBars(page, title, today, recent);
      page += "</div>";
    }
    page +=
        "<details><summary>Day by day, newest first</summary><div class=\"scroll\" "
        "role=\"region\" aria-label=\"Day by day\" tabindex=\"0\">"
        "<table><thead><tr><th scope=\"col\">Date</th><th scope=\"col\" class=\"num\">"
        "Hits</th></tr></thead><tbody>";
    // Age 0 is today, taken from recent[shown-1]; each row's date is today's day number minus its
    // age.
    for (int age = 0; age < shown; ++age) {
      char date[kDateTextSize];
      FormatDate(today - age, date);
      page += "<tr><td>";
      page += date;
      page += "</td><td class=\"num\">";
      AppendNumber(page, recent[static_cast<std::size_t>(shown - 1 - age)]);
      page += "</td></tr>";
    }
    page += "</tbody></table></div></details></section>";
  }

  page +=
      "<div class=\"grid\"><section aria-labelledby=\"reset-h\"><h2 id=\"reset-h\">"
      "Reset</h2><form method=\"post\" action=\"Vormel.dll?consolereset\">"
      "<input type=\"hidden\" name=\"name\" value=\"";
  AppendEscaped(page, name);
  page +=
      "\"><label for=\"reset-value\">New value</label>"
      "<input type=\"text\" id=\"reset-value\" name=\"value\" value=\"";
  // A refused value stays as typed, marked, its reason beside it.
  const ConsoleResult* refused =
      view.result != nullptr && view.result->field == "reset-value" ? view.result : nullptr;
  if (refused != nullptr) {
    AppendEscaped(page, refused->typed);
    page += "\" aria-invalid=\"true\" aria-describedby=\"reset-error reset-hint\"";
  } else {
    // With nothing refused, the field starts at 0.
    page += "0\" aria-describedby=\"reset-hint\"";
  }
  page += " required inputmode=\"numeric\" autocomplete=\"off\">";
  if (refused != nullptr) {
    page += "<p class=\"field-err\" id=\"reset-error\" role=\"alert\">";
    AppendEscaped(page, refused->text);
    page += "</p>";
  }
  page += "<p class=\"hint\" id=\"reset-hint\">";
  AppendText(page, IDS_CONSOLE_RESET_HINT);
  page +=
      "</p><button type=\"submit\">Reset counter</button></form></section>"
      "<section aria-labelledby=\"delete-h\"><h2 id=\"delete-h\">Delete</h2>"
      "<form method=\"post\" action=\"Vormel.dll?consoledelete\">"
      "<input type=\"hidden\" name=\"name\" value=\"";
  AppendEscaped(page, name);
  // The checkbox is required, so the browser will not send the form unchecked, and it sends
  // confirm=yes when ticked. DeleteCounter itself takes a `confirmed` flag as well.
  page +=
      "\"><div class=\"check\"><input type=\"checkbox\" id=\"delete-confirm\" "
      "name=\"confirm\" value=\"yes\" required><label for=\"delete-confirm\">Yes, delete ";
  AppendEscaped(page, name);
  page +=
      " and its history. This cannot be undone.</label></div>"
      "<button type=\"submit\" class=\"danger\">Delete counter</button></form></section>"
      "</div>";
  // The embed section gets the raw name and encodes it itself.
  AppendEmbedSection(page, name, view.moduleUrl);
  page += "</main>";
  // The script comes after every Copy button, so when it runs, querySelectorAll finds all of them
  // already parsed.
  page += kCopyScript;
  page += "</body></html>\n";
  return true;
}

}  // namespace vormel
