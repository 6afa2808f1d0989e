// The image command: the renderer draws into a buffer of this call and advances the named
// counter in the live table; the image goes out as an ordinary, uncacheable GIF response. A
// hit that the count policy refuses is drawn as with count=no. With a history, show= draws a
// figure of recent days: the hit advances the counter here, and the renderer draws the figure
// as a lit= text, so its table and its drawing of values stay as they are.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "abi/ascii.h"
#include "abi/render_block.h"
#include "abi/render_params.h"
#include "extension/server_variable.h"
#include "manager/name_rules.h"
#include "platform/clock.h"
#include "service/counter_extension.h"

namespace vormel {
namespace {

constexpr char kNoCount[] = ",count=no";
// Parameter texts up to this size are redrawn without an allocation.
constexpr std::size_t kShortParameters = 1024;
// The longest Referer read: IIS takes header fields up to 16 KB by default.
constexpr std::size_t kLongestReferer = std::size_t{16} * 1024;

// Whether the parameter text may hold a show= item: a plain scan, so that an image without
// one does nothing else new.
bool MayShowFigure(const char* p) {
  for (; *p != '\0'; ++p) {
    if (LowerAscii(p[0]) == 's' && LowerAscii(p[1]) == 'h' && LowerAscii(p[2]) == 'o' &&
        LowerAscii(p[3]) == 'w' && p[4] == '=') {
      return true;
    }
  }
  return false;
}

}  // namespace

bool CounterExtension::ShownFigureParameters(RequestContext& context, const char* p,
                                             std::string& parameters) {
  const RenderParams params = ParseParams(p);
  const int days = ShownDays(params.show);
  // A figure the history cannot give is drawn as an unknown value: the total.
  if (days == 0 || days > store_.HistoryDays() || !params.hasName || params.hasLit ||
      params.display != DisplayMode::kCounter || params.nameTooLong ||
      !PassesFirstByteTest(params.name)) {
    return false;
  }
  std::int32_t total = 0;
  if (WantsAdvance(params) && CountDecision(context, params.name)) store_.Hit(params.name, total);
  std::uint64_t hits = 0;
  // The last lit= wins over any before it, and draws without advancing. No counter: the
  // renderer's own answer, without advancing one that an add made meanwhile.
  parameters.assign(p).append(store_.RecentHits(params.name, days, hits)
                                  ? ",lit=" + std::to_string(hits)
                                  : std::string(kNoCount));
  return true;
}

bool CounterExtension::HitCounts(RequestContext& context, const char* p) {
  if (!countPolicy_.active()) return true;
  const RenderParams params = ParseParams(p);
  if (!WantsAdvance(params) || params.nameTooLong) return true;
  return CountDecision(context, params.name);
}

bool CounterExtension::CountDecision(RequestContext& context, std::string_view counter) {
  if (!countPolicy_.active()) return true;
  char address[64];
  // Every X-Forwarded-For line, joined, fits here behind any sane chain of proxies.
  char forwarded[2048];
  char agent[2048];
  char referer[2048];
  std::string longReferer;
  HitFields hit;
  hit.remoteAddr =
      ReadServerVariable(context.request, "REMOTE_ADDR", address, sizeof address).value_or("");
  if (countPolicy_.usesForwardedFor()) {
    hit.forwardedFor =
        ReadServerVariable(context.request, "HTTP_X_FORWARDED_FOR", forwarded, sizeof forwarded)
            .value_or("");
  }
  hit.userAgent =
      ReadServerVariable(context.request, "HTTP_USER_AGENT", agent, sizeof agent).value_or("");
  std::optional<std::string_view> refererText =
      ReadServerVariable(context.request, "HTTP_REFERER", referer, sizeof referer);
  if (!refererText) {
    // Long Referers are rare and honest ones exist (long query strings); only they cost a
    // buffer of their own, as long as any header a web server takes.
    longReferer.resize(kLongestReferer);
    refererText = ReadServerVariable(context.request, "HTTP_REFERER", longReferer.data(),
                                     static_cast<DWORD>(longReferer.size()));
  }
  // A Referer longer still names no host: it is off any list, never taken for none.
  hit.referer = refererText.value_or("(too long)");
  const std::int64_t now = MonotonicMs();
  switch (countPolicy_.Decide(hit, counter, now)) {
    case CountVerdict::kCounts:
      return true;
    case CountVerdict::kCrawler:
      metrics_.CountNotCounted(NotCounted::kCrawler);
      return false;
    case CountVerdict::kReferer:
      metrics_.CountNotCounted(NotCounted::kReferer);
      return false;
    case CountVerdict::kWindow:
      metrics_.CountNotCounted(NotCounted::kWindow);
      return false;
    case CountVerdict::kProxyCap:
      metrics_.CountNotCounted(NotCounted::kProxyCap);
      return false;
  }
  return true;
}

void CounterExtension::Counter(RequestContext& context, const char* p) {
  // Not counted: the same parameters with count=no last, which wins over any earlier count.
  char shortText[kShortParameters + sizeof kNoCount];
  std::string longText;
  std::string shownText;
  const char* parameters = p;
  if (store_.HistoryDays() > 0 && MayShowFigure(p) &&
      ShownFigureParameters(context, p, shownText)) {
    parameters = shownText.c_str();
  } else if (!HitCounts(context, p)) {
    const std::size_t length = std::strlen(p);
    if (length <= kShortParameters) {
      std::snprintf(shortText, sizeof shortText, "%s%s", p, kNoCount);
      parameters = shortText;
    } else {
      longText.assign(p, length).append(kNoCount);
      parameters = longText.c_str();
    }
  }

  unsigned char output[kRenderOutputCapacity];
  const std::int32_t n = store_.DrawImage(parameters, output, &Counter2);
  if (n <= 0 || n > kRenderOutputCapacity) {
    metrics_.CountNotCounted(NotCounted::kNoImage);
    context.handlerFailed = true;
    return;
  }

  char header[256];
  std::snprintf(header, sizeof header,
                "Content-Type: image/gif\r\n"
                "Content-Length: %d\r\n"
                "%s",
                static_cast<int>(n), kImageNoCacheHeaders);
  AddResponseHeader(context, header);
  if (context.stream) context.stream->Write(output, static_cast<std::uint32_t>(n));
}

}  // namespace vormel
