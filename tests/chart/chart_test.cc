// The day charts read back: each chart goes through a strict XML parser (expat, as a browser's
// XML reader would) and what it draws is measured against the series it was given: a bar per
// day in order, heights in proportion on the drawn value axis, exact titles, the sparkline's
// points on the data; golden files catch any change of bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "chart/day_chart.h"
#include "exchange/day_date.h"
#include "tests/badge/svg_document.h"

namespace vormel::testing {
namespace {

// The largest count a day can hold; as a day's hits it pushes a series' total past 64 bits, so the
// expected totals for such cases are given as text.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Formats a day number through FormatDate into a buffer of kDateTextSize. The date-axis check
// below matches the ends of these strings against "-MM-DD" and "YYYY-MM-DD" suffixes.
std::string Date(std::int32_t day) {
  char text[kDateTextSize];
  FormatDate(day, text);
  return text;
}

// Inserts commas from the right so earlier positions stay valid. For 1234567, size 7: at=4 gives
// "1234,567", at=1 gives "1,234,567", and at=-2 stops the loop.
std::string Grouped(std::uint64_t value) {
  std::string digits = std::to_string(value);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return digits;
}

// Only exactly one is singular: "1 hit", but "0 hits" and "1,500 hits".
std::string HitsText(std::uint64_t hits) { return Grouped(hits) + (hits == 1 ? " hit" : " hits"); }

// std::stod throws on text that holds no number, so a malformed attribute ends the test with an
// exception, not an assertion.
double Number(const std::string& text) { return std::stod(text); }

// A short tick label back to its value: "1.5k" → 1500, "20E" → 2e19.
double TickValue(const std::string& label) {
  // The index in kUnits gives the power: 'k' at 0 is 10^3 and 'E' at 5 is 10^18, so "20E" is
  // 20·10^18. A label without a unit letter is read as a plain number.
  static const std::string kUnits = "kMGTPEZ";
  std::size_t unit = kUnits.find(label.back());
  if (unit == std::string::npos) return Number(label);
  return Number(label.substr(0, label.size() - 1)) * std::pow(10.0, 3.0 * (unit + 1));
}

// The elements that follow `start` in document order while they are named `name`.
std::vector<const SvgElement*> Run(const SvgDocument& doc, std::size_t start,
                                   const std::string& name) {
  // The elements are one flat list in document order, so a group's children follow it directly;
  // the run ends at the first element with another name.
  std::vector<const SvgElement*> run;
  for (std::size_t i = start + 1; i < doc.elements.size() && doc.elements[i].name == name; ++i) {
    run.push_back(&doc.elements[i]);
  }
  return run;
}

// Gives the first match. With none, it reports a non-fatal failure and returns size(), so a Run
// from there is empty and the size assertions that follow fail.
std::size_t IndexOf(const SvgDocument& doc, const std::string& name, const std::string& key,
                    const std::string& value) {
  for (std::size_t i = 0; i < doc.elements.size(); ++i) {
    if (doc.elements[i].name == name && doc.elements[i].Attr(key) == value) return i;
  }
  ADD_FAILURE() << "no <" << name << " " << key << "=\"" << value << "\">";
  return doc.elements.size();
}

// A named edge case for EdgeSeries, which runs it through both CheckBars and CheckSparkline.
struct Series {
  const char* name;
  std::vector<std::uint64_t> hits;
  const char* total = nullptr;  // the expected total where it passes 64 bits
};

// A 64-bit linear congruential generator from `seed`. When the top three bits are 0 or 1 (2 of 8
// values) the day is zero; otherwise it is below `scale`.
std::vector<std::uint64_t> Pseudo(std::size_t days, std::uint64_t scale, std::uint32_t seed) {
  std::vector<std::uint64_t> hits(days);
  std::uint64_t state = seed;
  for (auto& h : hits) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    h = (state >> 61) < 2 ? 0 : (state >> 11) % scale;
  }
  return hits;
}

// Reads a bar chart back and checks it against `hits`; returns the number of bytes.
void CheckBars(const std::string& title, std::int32_t lastDay,
               const std::vector<std::uint64_t>& hits, const char* bigTotal = nullptr) {
  std::string svg;
  AppendDayBars(svg, title, lastDay, hits);
  const SvgDocument doc(svg);
  ASSERT_TRUE(doc.wellFormed) << doc.error << "\n" << svg.substr(0, 2000);
  // For 30 days ending on day D the first is D-29; an empty series gives lastDay+1.
  const std::int32_t firstDay = lastDay - static_cast<std::int32_t>(hits.size()) + 1;

  // The frame: responsive, accessible, self-contained.
  const SvgElement& root = doc.elements.front();
  // The parser keeps elements in document order, so front() is the root.
  EXPECT_EQ(root.name, "svg");
  EXPECT_EQ(root.Attr("width"), "100%");
  EXPECT_FALSE(root.Attr("viewBox").empty());
  EXPECT_EQ(root.Attr("role"), "img");
  // Neither a link nor a script appears anywhere in the output bytes.
  EXPECT_EQ(svg.find("href"), std::string::npos);
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  // A strict > keeps the earliest of tied days as the busiest. `total` wraps modulo 2^64 when the
  // sum overflows, which is why `bigTotal` can replace it.
  std::uint64_t busiest = 0;
  std::size_t busiestAt = 0;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    total += hits[i];
    if (hits[i] > busiest) busiest = hits[i], busiestAt = i;
  }
  // With 29 days of 3 and one of kMax, the true total is 87 + 18446744073709551615 =
  // 18,446,744,073,709,551,702, which the wrapped sum cannot show.
  const std::string totalText = bigTotal != nullptr ? bigTotal : Grouped(total);
  std::string label =
      title + ", " + Date(firstDay) + " to " + Date(lastDay) + ", total " + totalText;
  // An all-zero series names no busiest day.
  if (busiest > 0) {
    label += ", busiest " + Date(firstDay + static_cast<std::int32_t>(busiestAt)) + " with " +
             Grouped(busiest);
  }
  EXPECT_EQ(root.Attr("aria-label"), label);
  const auto texts = doc.All("text");
  // The first two text elements must be the title and the total line.
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0]->text, title);
  EXPECT_EQ(texts[1]->text, "total " + totalText);

  // The value axis: 3 to 5 round ticks from 0, the top one reaching the busiest day.
  const std::size_t labelsAt = IndexOf(doc, "g", "text-anchor", "end");
  const auto tickLabels = Run(doc, labelsAt, "text");
  ASSERT_GE(tickLabels.size(), 3u);
  ASSERT_LE(tickLabels.size(), 5u);
  const std::size_t linesAt = IndexOf(doc, "g", "stroke", "currentColor");
  const auto gridLines = Run(doc, linesAt, "path");
  ASSERT_EQ(gridLines.size(), tickLabels.size());
  std::vector<double> tickValues;
  std::vector<double> tickYs;
  for (std::size_t i = 0; i < tickLabels.size(); ++i) {
    tickValues.push_back(TickValue(tickLabels[i]->text));
    const std::string d = gridLines[i]->Attr("d");  // "M<left> <y>H<right>"
    // stod parses the y after the first space and stops at 'H'.
    tickYs.push_back(Number(d.substr(d.find(' ') + 1)));
    EXPECT_NEAR(Number(tickLabels[i]->Attr("y")), tickYs.back(), 5) << "beside its line";
  }
  EXPECT_EQ(tickValues.front(), 0);
  // The step must be 1, 2 or 5 times a power of ten: 2000 gives magnitude 1000 and mantissa 2.
  const double step = tickValues[1];
  const double magnitude = std::pow(10.0, std::floor(std::log10(step)));
  const double mantissa = step / magnitude;
  EXPECT_TRUE(std::abs(mantissa - 1) < 1e-9 || std::abs(mantissa - 2) < 1e-9 ||
              std::abs(mantissa - 5) < 1e-9)
      << step;
  // Each tick is i·step. SVG y grows downward, so higher values must have smaller y.
  for (std::size_t i = 1; i < tickValues.size(); ++i) {
    EXPECT_NEAR(tickValues[i], step * static_cast<double>(i), step * 1e-9) << i;
    EXPECT_LT(tickYs[i], tickYs[i - 1]) << "ticks go up";
  }
  const double top = tickValues.back();
  // If top were below the busiest day, the tallest bar would rise past the top grid line.
  EXPECT_GE(top, static_cast<double>(busiest));
  const double baseY = tickYs.front();
  const double plotHeight = baseY - tickYs.back();

  // The bars: one a day, oldest first, on the base line, each as tall as its hits on that
  // axis (a day with hits at least one unit, so it never vanishes), titled with exact figures.
  const std::size_t barsAt = IndexOf(doc, "g", "class", "vormel-bars");
  std::vector<const SvgElement*> rects;
  std::vector<const SvgElement*> titles;
  for (std::size_t i = barsAt + 1; i < doc.elements.size(); ++i) {
    const std::string& name = doc.elements[i].name;
    if (name == "rect") {
      rects.push_back(&doc.elements[i]);
    } else if (name == "title") {
      titles.push_back(&doc.elements[i]);
    } else {
      break;
    }
  }
  ASSERT_EQ(rects.size(), hits.size());
  ASSERT_EQ(titles.size(), hits.size());
  double previousRight = 0;
  double slotsWidth = 0;
  // Keyed by date text, so the map iterates in text order, not day order.
  std::map<std::string, double> centreOf;  // by date
  for (std::size_t i = 0; i < hits.size(); ++i) {
    SCOPED_TRACE("day " + std::to_string(i));
    const SvgElement& r = *rects[i];
    const double x = Number(r.Attr("x"));
    const double width = Number(r.Attr("width"));
    const double y = Number(r.Attr("y"));
    const double height = Number(r.Attr("height"));
    EXPECT_GE(x, previousRight - 1e-9) << "no overlap, oldest first";
    EXPECT_GT(width, 0);
    // Every bar's bottom edge sits on the zero grid line within rounding.
    EXPECT_NEAR(y + height, baseY, 1e-9);
    slotsWidth += width;
    previousRight = x + width;
    centreOf[Date(firstDay + static_cast<std::int32_t>(i))] = x + width / 2;
    EXPECT_EQ(titles[i]->text,
              Date(firstDay + static_cast<std::int32_t>(i)) + ": " + HitsText(hits[i]));
    // A zero day is marked by class and is at most one unit tall. A day with hits scales by top:
    // with top 2000 and plotHeight 150, 3 hits would be 0.225 high and is raised to 1.
    if (hits[i] == 0) {
      EXPECT_EQ(r.Attr("class"), "vormel-zero");
      EXPECT_LE(height, 1);
    } else {
      EXPECT_EQ(r.Attr("class"), "");
      const double expected = std::max(1.0, static_cast<double>(hits[i]) / top * plotHeight);
      EXPECT_NEAR(height, expected, 0.051);
    }
  }
  if (!hits.empty()) {
    // Many days leave no gaps (a bar per slot); a few days keep slots apart.
    const double plotWidth = previousRight - Number(rects[0]->Attr("x"));
    if (hits.size() >= 200) {
      EXPECT_NEAR(slotsWidth, plotWidth, 1e-6);
    }
    if (hits.size() >= 2 && hits.size() <= 60) {
      EXPECT_LT(slotsWidth, plotWidth * 0.9);
    }
  }

  // The date axis: a few labels, in order, distinct, each under the day it names ("Dec 6";
  // "Jul 2026" and "2026" for the first day of the month or year), unless moved in from an edge.
  if (hits.empty()) return;
  // Date labels are the texts following the first <g text-anchor="middle">.
  const std::size_t datesAt = IndexOf(doc, "g", "text-anchor", "middle");
  const auto dateLabels = Run(doc, datesAt, "text");
  static const std::string kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  for (const SvgElement* label : dateLabels) {
    const std::string& text = label->text;
    std::string suffix;  // of the ISO date it names
    // Four characters are a year label: "2026" names "2026-01-01".
    if (text.size() == 4) {
      suffix = text + "-01-01";
    } else {
      // The month comes from its three-letter position: "Jul" sits at 18, so 18/3+1 = 7. "Jul
      // 2026" gives "2026-07-01", "Dec 6" gives "-12-06" and "Dec 13" gives "-12-13".
      const std::size_t month = kMonths.find(text.substr(0, 3)) / 3 + 1;
      const std::string rest = text.substr(4);
      const std::string mm = (month < 10 ? "0" : "") + std::to_string(month);
      suffix = rest.size() == 4
                   ? rest + "-" + mm + "-01"
                   : std::string("-") + mm + "-" + (rest.size() == 1 ? "0" : "") + rest;
    }
    // A day-and-month suffix can match a date in several years; the last match in the map's text
    // order is kept.
    double centre = -1;
    for (const auto& [date, at] : centreOf) {
      if (date.size() >= suffix.size() &&
          date.compare(date.size() - suffix.size(), suffix.size(), suffix) == 0) {
        centre = at;
      }
    }
    ASSERT_GE(centre, 0) << "no day is " << text;
    const double x = Number(label->Attr("x"));
    // Only labels with x strictly between 40 and 440 are held to their day's centre.
    if (x > 40 && x < 440) {
      EXPECT_NEAR(x, centre, 0.1) << text;
    }
  }
  // Two or more days need at least two labels, one day needs one, and there are never more than
  // six.
  ASSERT_GE(dateLabels.size(), hits.size() >= 2 ? 2u : 1u);
  ASSERT_LE(dateLabels.size(), 6u);
  // Each label must be more than 40 right of the one before, and no two neighbours may read the
  // same.
  for (std::size_t i = 1; i < dateLabels.size(); ++i) {
    EXPECT_GT(Number(dateLabels[i]->Attr("x")), Number(dateLabels[i - 1]->Attr("x")) + 40)
        << "labels do not collide";
    EXPECT_NE(dateLabels[i]->text, dateLabels[i - 1]->text);
  }
}

// Reads a sparkline back: its fixed size, its title, and a point per day on the data.
void CheckSparkline(std::int32_t lastDay, const std::vector<std::uint64_t>& hits,
                    const char* bigTotal = nullptr) {
  std::string svg;
  AppendSparkline(svg, lastDay, hits);
  const SvgDocument doc(svg);
  ASSERT_TRUE(doc.wellFormed) << doc.error << "\n" << svg;
  const SvgElement& root = doc.elements.front();
  EXPECT_EQ(root.Attr("width"), "120");
  EXPECT_EQ(root.Attr("height"), "24");
  EXPECT_EQ(root.Attr("role"), "img");

  std::uint64_t busiest = 0;
  std::size_t busiestAt = 0;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    total += hits[i];
    if (hits[i] > busiest) busiest = hits[i], busiestAt = i;
  }
  const std::int32_t firstDay = lastDay - static_cast<std::int32_t>(hits.size()) + 1;
  // With {7} this reads "1 day to <last date>: 7 hits, busiest <that date> (7)". A wrapped total
  // uses `bigTotal`, whose plural is fixed.
  std::string title = std::to_string(hits.size()) + (hits.size() == 1 ? " day" : " days") + " to " +
                      Date(lastDay) + ": " +
                      (bigTotal != nullptr ? std::string(bigTotal) + " hits" : HitsText(total));
  if (busiest > 0) {
    title += ", busiest " + Date(firstDay + static_cast<std::int32_t>(busiestAt)) + " (" +
             Grouped(busiest) + ")";
  }
  ASSERT_EQ(doc.All("title").size(), 1u);
  EXPECT_EQ(doc.All("title")[0]->text, title);

  // The path: "M x y" then relative steps "l dx dy ...", or "H x" for a level line.
  const auto paths = doc.All("path");
  ASSERT_EQ(paths.size(), 1u);
  const std::string d = paths[0]->Attr("d");
  ASSERT_EQ(d[0], 'M');
  std::vector<double> numbers;
  std::vector<char> commands;
  // Starts after the leading 'M', so `commands` holds only the later letters. Letters are
  // commands, and anything else is parsed by stod, which also takes a leading '-', advancing by
  // the characters it used.
  for (std::size_t at = 1; at < d.size();) {
    if (d[at] == ' ') {
      ++at;
    } else if (std::isalpha(static_cast<unsigned char>(d[at]))) {
      commands.push_back(d[at++]);
    } else {
      std::size_t used = 0;
      numbers.push_back(std::stod(d.substr(at), &used));
      at += used;
    }
  }
  std::vector<double> xs;
  std::vector<double> ys;
  ASSERT_GE(numbers.size(), 2u);
  // The first two numbers are the absolute start point after 'M'.
  xs.push_back(numbers[0]);
  ys.push_back(numbers[1]);
  if (hits.size() <= 1) {
    // Zero or one day must be "M x y H x2": three numbers, with the line over 100 wide.
    ASSERT_EQ(commands, std::vector<char>{'H'});
    ASSERT_EQ(numbers.size(), 3u);
    EXPECT_GT(numbers[2], numbers[0] + 100) << "a level line across";
  } else {
    ASSERT_EQ(commands, std::vector<char>{'l'});
    // One 'l' followed by (n-1) dx,dy pairs gives 2 + 2(n-1) = 2n numbers, so 30 days give 60.
    ASSERT_EQ(numbers.size(), hits.size() * 2);
    for (std::size_t i = 2; i < numbers.size(); i += 2) {
      // Relative steps are summed into absolute coordinates.
      xs.push_back(xs.back() + numbers[i]);
      ys.push_back(ys.back() + numbers[i + 1]);
    }
    // Points must be evenly spaced from the first to the last x, within 0.11.
    const double spacing = (xs.back() - xs.front()) / static_cast<double>(hits.size() - 1);
    EXPECT_GT(xs.back() - xs.front(), 100);
    for (std::size_t i = 0; i < hits.size(); ++i) {
      EXPECT_NEAR(xs[i], xs.front() + spacing * static_cast<double>(i), 0.11) << i;
    }
  }
  for (double x : xs) {
    EXPECT_GE(x, 0);
    EXPECT_LE(x, 120);
  }
  // Heights: the busiest day at the top line, a zero day on the bottom one, the rest between
  // in proportion; all zeros lie on the bottom.
  const double bottom = *std::max_element(ys.begin(), ys.end());
  // The smallest y is the highest point, since y grows downward.
  const double topY = *std::min_element(ys.begin(), ys.end());
  EXPECT_GE(topY, 0);
  EXPECT_LE(bottom, 24);
  if (busiest == 0) {
    EXPECT_EQ(topY, bottom);
    EXPECT_GT(bottom, 20) << "a flat line at the bottom";
  } else {
    EXPECT_LT(topY, 4);
    const double span = 20;  // the line's height inside the frame
    // The expected y is 22 minus the share of the busiest day times 20: the busiest day lands at 2
    // and a zero day at 22, and 125 of a busiest 250 lands at 12. The guard skips single days.
    for (std::size_t i = 0; i < hits.size() && hits.size() > 1; ++i) {
      const double expected =
          22 - static_cast<double>(hits[i]) / static_cast<double>(busiest) * span;
      EXPECT_NEAR(ys[i], expected, 0.051) << i;
    }
  }
  const auto circles = doc.All("circle");
  // There is exactly one circle; its place is checked only when there is a line to end.
  ASSERT_EQ(circles.size(), 1u);
  if (hits.size() > 1) {
    EXPECT_NEAR(Number(circles[0]->Attr("cx")), xs.back(), 1e-9) << "the mark on the last day";
    EXPECT_NEAR(Number(circles[0]->Attr("cy")), ys.back(), 1e-9);
  }
}

// A fixed last day, so dates and golden bytes never depend on the clock.
const std::int32_t kToday = DayFromCivil(2026, 12, 13);

TEST(DayCharts, EdgeSeries) {
  std::vector<std::uint64_t> oneHuge(30, 3);
  oneHuge[12] = kMax;
  std::vector<std::uint64_t> large(30);
  // Each day is (i+1)·2^32, past 32 bits, while the total 465·2^32 still fits in 64 bits.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = (std::uint64_t{1} << 32) * (i + 1);
  std::vector<std::uint64_t> withZeros = Pseudo(30, 100, 5);
  withZeros[0] = 0;
  withZeros[29] = 0;
  const Series kCases[] = {
      {"all zeros", std::vector<std::uint64_t>(30, 0)},
      {"one day", {7}},
      {"one day, none", {0}},
      {"one hit", {0, 0, 1, 0}},
      {"one huge day", oneHuge, "18,446,744,073,709,551,702"},
      {"two maximal days", {kMax, kMax}, "36,893,488,147,419,103,230"},
      {"days of 2^32 and more", large},
      {"zeros at both ends", withZeros},
      {"400 days", Pseudo(400, 100000, 9)},
      {"3660 days", Pseudo(3660, 1000, 13)},
      {"a title with <&\">' and ünïcode", Pseudo(30, 20, 17)},
  };
  // A case's total is null unless its sum wraps, and then the checks compare against the given
  // text.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CheckBars(c.name, kToday, c.hits, c.total);
    CheckSparkline(kToday, c.hits, c.total);
  }
}

TEST(DayCharts, TitleIsEscapedOnceAndNothingElseOpens) {
  std::string svg;
  // The expected bytes show every angle bracket escaped and the title's own "&amp;" escaped again
  // to "&amp;amp;". CheckBars then confirms the parsed title text equals the raw string.
  AppendDayBars(svg, "</text><script>x</script>&amp;", kToday, std::vector<std::uint64_t>{1, 2});
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  EXPECT_NE(svg.find("&lt;/text&gt;&lt;script&gt;x&lt;/script&gt;&amp;amp;"), std::string::npos);
  CheckBars("</text><script>x</script>&amp;", kToday, {1, 2});
}

TEST(DayCharts, NoDaysStillDraws) {
  std::string bars;
  // With no days, both charts must still parse and the bars chart must draw no rect.
  AppendDayBars(bars, "empty", kToday, {});
  const SvgDocument barsDoc(bars);
  EXPECT_TRUE(barsDoc.wellFormed) << barsDoc.error;
  EXPECT_TRUE(barsDoc.All("rect").empty());
  std::string line;
  AppendSparkline(line, kToday, {});
  const SvgDocument lineDoc(line);
  EXPECT_TRUE(lineDoc.wellFormed) << lineDoc.error;
}

TEST(DayCharts, DateLabelsNameTheDaysTheyMark) {
  // 30 days: labels by day, the last day among them; 400 days: first days of months.
  const struct {
    std::size_t days;
    std::vector<std::string> some;
  } kCases[] = {
      {30, {"Dec 13", "Dec 6", "Nov 29"}},
      {7, {"Dec 13", "Dec 7"}},
      {400, {"Jan 2026", "Jul 2026"}},
      {3660, {"2018", "2026"}},
  };
  for (const auto& c : kCases) {
    std::string svg;
    // Every day holds one hit. A label counts only as a text element's whole content,
    // ">label</text>".
    AppendDayBars(svg, "t", kToday, std::vector<std::uint64_t>(c.days, 1));
    for (const std::string& label : c.some) {
      EXPECT_NE(svg.find(">" + label + "</text>"), std::string::npos) << c.days << " " << label;
    }
  }
}

// 1000 counters of 400 days each: every chart well-formed and following its data, and the
// sparklines of a 1000-counter list (30 days each) within what a page can carry.
TEST(DayCharts, AThousandCounters) {
  constexpr std::size_t kSparklineBudget = 500 * 1024;  // bytes for 1000 sparklines
  std::size_t sparklineBytes = 0;
  for (std::uint32_t counter = 0; counter < 1000; ++counter) {
    const std::vector<std::uint64_t> days =
        Pseudo(400, counter % 10 == 0 ? std::uint64_t{1} << 40 : 1 + counter * 97, counter + 1);
    if (counter % 50 == 0) {
      CheckBars("counter " + std::to_string(counter), kToday, days);
    } else {
      std::string svg;
      AppendDayBars(svg, "counter", kToday, days);
      const SvgDocument doc(svg);
      ASSERT_TRUE(doc.wellFormed) << counter << ": " << doc.error;
      ASSERT_EQ(doc.All("rect").size(), 400u);
    }
    // The sparkline takes the last 30 of the 400 days, and its bytes count toward the budget.
    const std::vector<std::uint64_t> month(days.end() - 30, days.end());
    std::string line;
    AppendSparkline(line, kToday, month);
    sparklineBytes += line.size();
    if (counter % 50 == 0) {
      CheckSparkline(kToday, month);
    } else {
      ASSERT_TRUE(SvgDocument(line).wellFormed) << counter;
    }
  }
  EXPECT_LE(sparklineBytes, kSparklineBudget);
  // Records the measured size in the test report.
  RecordProperty("sparkline_bytes_1000x30", static_cast<int>(sparklineBytes));
}

TEST(DayCharts, AddDaysLinesUpTheLastDays) {
  const struct {
    const char* name;
    std::vector<std::uint64_t> sum;
    std::vector<std::uint64_t> days;
    std::vector<std::uint64_t> expected;
  } kCases[] = {
      {"same length", {1, 2, 3}, {10, 20, 30}, {11, 22, 33}},
      {"a younger counter", {1, 2, 3, 4}, {10, 20}, {1, 2, 13, 24}},
      {"an older counter", {1, 2}, {10, 20, 30}, {21, 32}},
      {"no days", {1, 2}, {}, {1, 2}},
      {"stays at the largest count", {kMax - 1, kMax, 5}, {1, 1, kMax}, {kMax, kMax, kMax}},
  };
  // AddDays aligns `days` with the end of `sum`: a shorter series adds to the last days, a longer
  // one loses its oldest days. Sums cap at kMax, so kMax-1+1, kMax+1 and 5+kMax all give kMax.
  for (const auto& c : kCases) {
    std::vector<std::uint64_t> sum = c.sum;
    AddDays(sum, c.days);
    EXPECT_EQ(sum, c.expected) << c.name;
  }
}

// tests/chart/golden/; VORMEL_UPDATE_GOLDEN=1 rewrites them after a change of design.
TEST(DayCharts, Golden) {
  std::vector<std::uint64_t> month = Pseudo(30, 250, 21);
  // A fixed seed and last day keep both SVGs byte-for-byte repeatable.
  month[29] = 1234;
  std::string bars;
  AppendDayBars(bars, "views per day", kToday, month);
  std::string line;
  AppendSparkline(line, kToday, month);
  const std::string dir = std::string(VORMEL_SOURCE_DIR) + "/tests/chart/golden/";
  const struct {
    const char* file;
    const std::string& svg;
  } kCases[] = {{"bars-30.svg", bars}, {"sparkline-30.svg", line}};
  for (const auto& c : kCases) {
    // Any value of the variable, even "0", rewrites the file. The file is then read back, so in
    // that mode the comparison passes by construction.
    if (std::getenv("VORMEL_UPDATE_GOLDEN") != nullptr) {
      std::ofstream(dir + c.file, std::ios::binary) << c.svg;
    }
    std::ifstream in(dir + c.file, std::ios::binary);
    // A missing golden file reads as empty, and the comparison fails.
    const std::string golden((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(c.svg, golden) << c.file;
  }
}

}  // namespace
}  // namespace vormel::testing
