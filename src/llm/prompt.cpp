/*
 * Renders a chat template around a sentinel and cuts the result where the sentinel stands.
 * render_template parses the template once and runs it through render_once up to twice, each time
 * on a fresh context: first with separate system and user messages, then with both joined in one
 * user message. split_at_note takes a rendered text and refuses one that does not hold exactly one
 * sentinel. Exceptions thrown while the template is parsed or run become error strings. The
 * engine's counters live outside these functions, so they are reset before parsing and before each
 * rendering.
 */
#include "llm/prompt.h"

#include <array>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <utility>

#include "clock/clock.h"
#include "base/unicode.h"
// The only file that sees the template engine.
#include "jinja/lexer.h"
#include "jinja/parser.h"
#include "jinja/runtime.h"
#include "jinja/value.h"

namespace quarl::llm::prompt {
namespace {

constexpr std::string_view CANNOT_READ = "the model's chat template cannot be read: ";
constexpr std::string_view CANNOT_RENDER = "the model's chat template cannot be rendered: ";
constexpr std::string_view NOT_IN_ONE_PLACE =
    "the model's chat template did not keep the note in one place";

// Unicode white space, as the library trims a note's text.
using unicode::trim;
using unicode::trim_end;

// Counts without overlap, since each search resumes after the whole sentinel just found.
std::size_t count_sentinels(std::string_view text) {
  std::size_t n = 0;
  for (auto at = text.find(NOTE_SENTINEL); at != std::string_view::npos;
       at = text.find(NOTE_SENTINEL, at + NOTE_SENTINEL.size())) {
    ++n;
  }
  return n;
}

jinja::value text_value(std::string_view s) {
  return jinja::mk_val<jinja::value_string>(std::string(s));
}

jinja::value message(std::string_view role, std::string_view content) {
  auto m = jinja::mk_val<jinja::value_object>();
  m->insert("role", text_value(role));
  m->insert("content", text_value(content));
  return m;
}

// The one text argument of our template functions, refused with the
// engine's own argument errors otherwise.
std::string only_text_argument(const jinja::func_args& args) {
  // The count is checked first, so that position 0 exists when it is read below.
  args.ensure_count(1, 1);
  args.ensure_vals<jinja::value_string>();
  return args.get_pos(0)->as_string().str();
}

// `range` with the engine's arguments, refused before any item is made when
// it would hold more than MAX_RANGE_ITEMS.
jinja::value bounded_range(const jinja::func_args& args) {
  args.ensure_count(1, 3);
  for (std::size_t i = 0; i < args.count(); ++i) {
    // The check runs over all arguments before as_int reads one, so a float or a text is refused
    // and not converted.
    if (!jinja::is_val<jinja::value_int>(args.get_pos(i))) {
      throw std::runtime_error("range() takes whole numbers, got " + args.get_pos(i)->type());
    }
  }
  std::int64_t start = 0, stop = 0, step = 1;
  // A single argument is the stop, as in Python: range(3) gives 0, 1, 2.
  if (args.count() == 1) {
    stop = args.get_pos(0)->as_int();
  } else {
    start = args.get_pos(0)->as_int();
    stop = args.get_pos(1)->as_int();
    if (args.count() == 3) step = args.get_pos(2)->as_int();
  }
  // Must come before the division by stride below, which a zero step would turn into a division by
  // zero.
  if (step == 0) throw std::runtime_error("range() step argument must not be zero");
  // In 128 bits: the span of two 64-bit numbers does not overflow there.
  const __int128 span =
      step > 0 ? static_cast<__int128>(stop) - start : static_cast<__int128>(start) - stop;
  // Widened before the negation, because the smallest 64-bit step has no positive counterpart in
  // 64 bits.
  const __int128 stride = step > 0 ? static_cast<__int128>(step) : -static_cast<__int128>(step);
  // Rounds up, as a last partial stride still yields an item: range(0, 10, 3) has span 10 and (10
  // + 2) / 3 = 4 items, 0, 3, 6 and 9. range(5, 0, -2) has span 5 and 3 items, 5, 3 and 1. A span
  // that is zero or runs against the step gives an empty array.
  const __int128 items = span <= 0 ? 0 : (span + stride - 1) / stride;
  if (items > MAX_RANGE_ITEMS) {
    throw std::runtime_error("range() of more than " + std::to_string(MAX_RANGE_ITEMS) + " items");
  }
  auto out = jinja::mk_val<jinja::value_array>();
  for (__int128 i = 0; i < items; ++i) {
    // Since i is 128 bits wide, the sum is too; each item lies between start and stop, so the cast
    // back to 64 bits loses nothing.
    out->push_back(jinja::mk_val<jinja::value_int>(static_cast<std::int64_t>(start + i * step)));
  }
  return out;
}

// The parsed program together with its source text, which each rendering's context is built from.
// Both renderings share one Compiled, so the template is parsed once.
struct Compiled {
  std::string source;
  jinja::program program;
};

// One rendering on its own context: the template sees only these values
// and functions, which shadow the engine's built-ins of the same names.
std::expected<std::string, std::string> render_once(const Compiled& compiled, jinja::value messages,
                                                    std::string_view bos_token,
                                                    std::string_view eos_token,
                                                    bool enable_thinking, clock::Clock& clock) {
  try {
    jinja::context ctx(compiled.source);
    ctx.set_val("messages", std::move(messages));
    ctx.set_val("add_generation_prompt", jinja::mk_val<jinja::value_bool>(true));
    ctx.set_val("bos_token", text_value(bos_token));
    ctx.set_val("eos_token", text_value(eos_token));
    ctx.set_val("enable_thinking", jinja::mk_val<jinja::value_bool>(enable_thinking));
    ctx.set_val("raise_exception",
                jinja::mk_val<jinja::value_func>(
                    "raise_exception", [](const jinja::func_args& args) -> jinja::value {
                      // The throw leaves the running template and ends in a catch below, so a
                      // template that refuses its messages gives an error result, and
                      // render_template can go on to its second form.
                      throw jinja::raised_exception(only_text_argument(args));
                    }));
    ctx.set_val("strftime_now",
                jinja::mk_val<jinja::value_func>(
                    "strftime_now", [&clock](const jinja::func_args& args) -> jinja::value {
                      return text_value(strftime_utc(only_text_argument(args), clock.now_ms()));
                    }));
    ctx.set_val("range", jinja::mk_val<jinja::value_func>("range", bounded_range));
    jinja::runtime runtime(ctx);
    std::string text = jinja::render_string_parts(
        jinja::runtime::gather_string_parts(runtime.execute(compiled.program)));
    // Measured in bytes on the finished text; exactly MAX_RENDERED_BYTES still passes.
    if (text.size() > MAX_RENDERED_BYTES) {
      return std::unexpected("the rendered text is longer than " +
                             std::to_string(MAX_RENDERED_BYTES) + " bytes");
    }
    return text;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("the template stopped with an unknown error"));
  }
}

// The engine's per-thread bounds, set afresh for each call of ours.
void set_bounds() {
  // The budget outlives a single call, so without the reset the steps and text of an earlier parse
  // or rendering would count against the next one.
  auto& budget = jinja::budget();
  budget.limits.max_call_depth = MAX_CALL_DEPTH;
  budget.steps = 0;
  budget.text_bytes = 0;
}

}  // namespace

std::string system_with_context(std::string_view system,
                                const std::optional<std::string>& context) {
  std::string out(trim_end(system));
  if (context) {
    // A context of white space alone adds nothing, not even the blank line. "Be brief. " with "
    // Ward 3 " gives "Be brief.", an empty line and "Ward 3".
    const auto trimmed = trim(*context);
    if (!trimmed.empty()) {
      out += "\n\n";
      out += trimmed;
    }
  }
  return out;
}

std::expected<std::string, std::string> render_template(std::string_view template_text,
                                                        std::string_view system,
                                                        std::string_view user,
                                                        std::string_view bos_token,
                                                        std::string_view eos_token,
                                                        bool enable_thinking, clock::Clock& wall) {
  set_bounds();
  Compiled compiled;
  try {
    jinja::lexer lexer;
    auto tokens = lexer.tokenize(std::string(template_text));
    compiled.program = jinja::parse_from_tokens(tokens);
    // The source is moved out only after the parser has been given the tokens it belongs to.
    compiled.source = std::move(tokens.source);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(CANNOT_READ) + e.what());
  } catch (...) {
    return std::unexpected(std::string(CANNOT_READ) + "unknown error");
  }

  set_bounds();
  auto two = jinja::mk_val<jinja::value_array>();
  two->push_back(message("system", system));
  two->push_back(message("user", user));
  auto first = render_once(compiled, two, bos_token, eos_token, enable_thinking, wall);
  // A rendering can succeed and still drop or repeat the user's text, for example when the
  // template ignores a role, so success alone is not enough here.
  if (first && count_sentinels(*first) == 1) return first;

  // The second form suits templates that refuse or skip a system message: the system text opens
  // the user's turn instead.
  set_bounds();
  std::string joined(trim_end(system));
  joined += "\n\n";
  joined += user;
  auto one = jinja::mk_val<jinja::value_array>();
  one->push_back(message("user", joined));
  auto second = render_once(compiled, one, bos_token, eos_token, enable_thinking, wall);
  // Returned without counting sentinels; split_at_note makes that check when the text is cut.
  if (second) return second;
  // The first error is preferred, as it concerns the conversation in its intended form. When the
  // first rendering succeeded but misplaced the note, there is only the second error to give.
  return std::unexpected(std::string(CANNOT_RENDER) + (first ? second.error() : first.error()));
}

std::expected<PromptParts, std::string> split_at_note(std::string_view rendered,
                                                      bool add_empty_thought) {
  // Both a missing and a repeated sentinel are refused, as either would leave no single point to
  // cut at.
  const auto at = rendered.find(NOTE_SENTINEL);
  if (at == std::string_view::npos ||
      rendered.find(NOTE_SENTINEL, at + NOTE_SENTINEL.size()) != std::string_view::npos) {
    return std::unexpected(std::string(NOT_IN_ONE_PLACE));
  }
  PromptParts parts{std::string(rendered.substr(0, at)),
                    std::string(rendered.substr(at + NOTE_SENTINEL.size()))};
  // Only the suffix is searched, so a "<think>" in the system text before the note does not stop
  // the empty thought from being added.
  if (add_empty_thought && parts.suffix.find("<think>") == std::string::npos) {
    parts.suffix += EMPTY_THOUGHT;
  }
  return parts;
}

std::string strftime_utc(std::string_view format, std::int64_t now_ms) {
  static constexpr std::array<std::string_view, 12> MONTHS = {
      "January", "February", "March",     "April",   "May",      "June",
      "July",    "August",   "September", "October", "November", "December"};
  // Whole days since 1970, then the proleptic Gregorian date of that day
  // (days-to-civil over 400-year eras of 146,097 days).
  const std::int64_t days = now_ms > 0 ? now_ms / 86'400'000 : 0;
  // Moves day zero from 1970-01-01 to 1 March of year 0. With years starting in March, the leap
  // day falls at the end of a year. As days is never negative, the plain divisions below round
  // down as needed.
  const std::int64_t z = days + 719'468;
  const std::int64_t era = z / 146'097;
  const std::int64_t doe = z - era * 146'097;
  // The year within the era, 0 to 399; the corrections take out leap days before dividing by 365.
  // For 1970-01-01, z is 719,468, era 4, doe 135,080 and yoe 134,991 / 365 = 369.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0 to February as 11. Continuing the example, doy is 306, so mp is
  // 1532 / 153 = 10, day is 306 - 306 + 1 = 1 and month is 10 - 9 = 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a year that began in March, so they belong to the next calendar
  // year: 369 + 1600 + 1 = 1970.
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  // Holds for 0 to 99 only, which months, days and year % 100 keep to.
  auto two_digits = [](std::int64_t n) {
    return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
  };
  std::string out;
  out.reserve(format.size());
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A "%" that ends the format has no code after it and is copied as text, which also keeps the
    // read of format[++i] in bounds.
    if (format[i] != '%' || i + 1 == format.size()) {
      out += format[i];
      continue;
    }
    const char code = format[++i];
    switch (code) {
      case 'Y': out += std::to_string(year); break;
      case 'y': out += two_digits(year % 100); break;
      case 'm': out += two_digits(month); break;
      case 'd': out += two_digits(day); break;
      case 'e': out += std::to_string(day); break;
      // Month names come from the table and so stay English whatever the process locale is.
      case 'B': out += MONTHS[static_cast<std::size_t>(month - 1)]; break;
      case 'b': out += MONTHS[static_cast<std::size_t>(month - 1)].substr(0, 3); break;
      case '%': out += '%'; break;
      default: out += '%'; out += code;
    }
  }
  return out;
}

}  // namespace quarl::llm::prompt
