/*
 * Checks how a model's own chat template is turned into the text before and after the user's note.
 * A template is rendered with a sentinel standing in for the note, first as a system and a user
 * turn, then, if that fails or does not keep the sentinel exactly once, as a single user turn
 * holding both. The result is cut at the sentinel into a prefix and a suffix. The other tests
 * cover joining context to the system text, the engine's defaults, the bounds that stop a runaway
 * template, and UTC dates taken from an injected clock.
 */
#include "llm/prompt.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "support/fake_clock.h"

namespace quarl::llm::prompt {
namespace {

const std::string S(NOTE_SENTINEL);

// 5 March 2026, noon UTC.
constexpr std::int64_t MARCH_5_2026 = 1'772'712'000'000;

// Passes the sentinel as the user's text, with thinking off and the clock fixed. The default
// system text ends in white space on purpose: two turns keep it, while the single-turn fallback
// trims it, so the output shows which rendering was used.
std::expected<std::string, std::string> render(const std::string& tmpl,
                                               const std::string& system = "Sys  \n",
                                               std::int64_t now_ms = MARCH_5_2026) {
  testing::FakeClock clock(now_ms);
  return render_template(tmpl, system, S, "<s>", "</s>", false, clock);
}

// A failure is recorded and an empty string returned, since a fatal assertion cannot be used in a
// function that returns a value.
std::string rendered(const std::string& tmpl, const std::string& system = "Sys  \n") {
  auto r = render(tmpl, system);
  EXPECT_TRUE(r) << tmpl << "\n" << r.error();
  return r.value_or("");
}

bool starts_with(const std::string& s, std::string_view p) { return s.starts_with(p); }

// The first two are openings that the engine's own words follow, so tests compare the start of the
// error. The third is a complete sentence and is compared whole.
constexpr std::string_view READ = "the model's chat template cannot be read: ";
constexpr std::string_view RENDER = "the model's chat template cannot be rendered: ";
constexpr std::string_view SPLIT = "the model's chat template did not keep the note in one place";

// The line breaks are real newlines inside the template. They reach the output because the engine
// does not trim after a block.
const std::string CHATML =
    "{% for m in messages %}<|im_start|>{{ m.role }}\n{{ m.content }}<|im_end|>\n{% endfor %}"
    "{% if add_generation_prompt %}<|im_start|>assistant\n{% endif %}";

// Sizes are in bytes: each private-use character of the sentinel takes three in UTF-8, so 3 + 10 +
// 3 makes 16. The 19 bytes of the empty thought are the length of `<think>\n\n</think>\n\n`.
TEST(ChatTemplate, TheFixedTexts) {
  EXPECT_EQ(NOTE_SENTINEL.size(), 16u);
  EXPECT_EQ(NOTE_SENTINEL, "\uE000quarl-note\uE001");
  EXPECT_EQ(EMPTY_THOUGHT.size(), 19u);
}

// The system text loses its trailing white space, the context loses it at both ends, and a blank
// line joins them. A context that is empty after trimming adds nothing, not even the blank line.
TEST(ChatTemplate, SystemWithContext) {
  struct Row {
    std::string system;
    std::optional<std::string> context;
    std::string want;
  };
  const Row rows[] = {
      {"Sys \n", std::nullopt, "Sys"},
      {"Sys \n", "  \n \n  ", "Sys"},  // only white space: like none
      {"Sys\n", "  ctx  ", "Sys\n\nctx"},
      {"Sys", "", "Sys"},
      {"", std::nullopt, ""},
      {"a b\n c", "\n x \n y \n", "a b\n c\n\nx \n y"},  // inside kept
      // Unicode white space: no-break space, em space, ideographic space,
      // line separator.
      {"Sys\u00A0\u2003", "\u3000ctx\u2028", "Sys\n\nctx"},
      // A byte that does not decode is kept, not taken for white space.
      {"Sys\xC3 ", std::nullopt, "Sys\xC3"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(system_with_context(row.system, row.context), row.want) << row.system;
  }
}

// The first rendering is good enough here, so the system text keeps its trailing spaces and
// newline. The cut removes the sentinel itself, leaving the place where the note's own text goes.
TEST(ChatTemplate, ChatMlKeepsTheSentinelOnceAndCuts) {
  const auto text = rendered(CHATML);
  EXPECT_EQ(text, "<|im_start|>system\nSys  \n<|im_end|>\n<|im_start|>user\n" + S +
                      "<|im_end|>\n<|im_start|>assistant\n");
  auto parts = split_at_note(text, false);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->prefix, "<|im_start|>system\nSys  \n<|im_end|>\n<|im_start|>user\n");
  EXPECT_EQ(parts->suffix, "<|im_end|>\n<|im_start|>assistant\n");
}

// Booleans print as `True` and `False`, and each message has `role` before `content`. Only the
// thinking flag differs between the two calls' booleans: a generation prompt is asked for in both.
TEST(ChatTemplate, TheValuesGivenToATemplate) {
  testing::FakeClock clock(MARCH_5_2026);
  const std::string tmpl =
      "{{ bos_token }}|{{ eos_token }}|{{ enable_thinking }}|{{ add_generation_prompt }}|"
      "{{ messages|length }}|{% for m in messages %}{% for k in m %}{{ k }},{% endfor %}{% endfor "
      "%}"
      "{{ messages[-1].content }}";
  auto on = render_template(tmpl, "Sys", S, "<s>", "</s>", true, clock);
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(*on, "<s>|</s>|True|True|2|role,content,role,content," + S);
  auto off = render_template(tmpl, "Sys", S, "", "", false, clock);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(*off, "||False|True|2|role,content,role,content," + S);
}

// The fallback is taken when the first rendering raises, but also when it succeeds with the wrong
// number of sentinels. In the second row two messages give the note twice, while one message gives
// it once, so the single turn is used. Calling `raise_exception` with the wrong number of
// arguments is an error too and leads to the same fallback.
TEST(ChatTemplate, FallsBackToOneUserTurn) {
  struct Row {
    const char* why;
    std::string tmpl;
    std::string want;  // the rendered text; empty when the cut must fail
  };
  const std::string turns = "{% for m in messages %}[{{ m.role }}]{{ m.content }}{% endfor %}";
  const Row rows[] = {
      {"raises on a system message",
       "{% for m in messages %}{% if m.role == 'system' %}"
       "{{ raise_exception('no system role') }}{% endif %}[{{ m.role }}]{{ m.content }}"
       "{% endfor %}",
       "[user]Sys\n\n" + S},
      {"writes the last message twice when there are two",
       turns + "{% if messages|length > 1 %}{{ messages[-1].content }}{% endif %}",
       "[user]Sys\n\n" + S},
      {"writes the last message twice always", turns + "{{ messages[-1].content }}", ""},
      {"never writes a user message",
       "{% for m in messages %}{% if m.role != 'user' %}{{ m.content }}{% endif %}{% endfor %}",
       ""},
      {"raise_exception with no argument",
       "{% if messages|length > 1 %}{{ raise_exception() }}{% endif %}" + turns,
       "[user]Sys\n\n" + S},
      {"raise_exception with two arguments",
       "{% if messages|length > 1 %}{{ raise_exception('a', 'b') }}{% endif %}" + turns,
       "[user]Sys\n\n" + S},
  };
  for (const auto& row : rows) {
    auto text = render(row.tmpl);
    // Rendering succeeds even when the second attempt also misplaces the sentinel. It is the cut
    // that refuses such text, which is why rows with an empty `want` still pass this line.
    ASSERT_TRUE(text) << row.why << ": " << text.error();
    auto parts = split_at_note(*text, false);
    if (row.want.empty()) {
      ASSERT_FALSE(parts) << row.why;
      EXPECT_EQ(parts.error(), SPLIT) << row.why;
    } else {
      EXPECT_EQ(*text, row.want) << row.why;
      ASSERT_TRUE(parts) << row.why;
      EXPECT_EQ(parts->prefix, "[user]Sys\n\n") << row.why;
    }
  }
}

TEST(ChatTemplate, ReadAndRenderFailures) {
  // An unclosed block, a missing operand and a stray end tag: each is a syntax error, found before
  // anything is rendered.
  for (const char* bad : {"{% for m in messages %}", "{{ 'a' + }}", "{% endif %}"}) {
    auto r = render(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(starts_with(r.error(), READ)) << r.error();
  }
  // Both fail: the first rendering's error is the one told.
  auto both = render("{{ raise_exception('turns: ' ~ messages|length) }}");
  ASSERT_FALSE(both);
  EXPECT_TRUE(starts_with(both.error(), RENDER)) << both.error();
  // The message count shows which attempt raised: 2 in the first rendering, 1 in the fallback.
  EXPECT_NE(both.error().find("turns: 2"), std::string::npos) << both.error();
  EXPECT_EQ(both.error().find("turns: 1"), std::string::npos) << both.error();
  // The first renders without the sentinel, the second fails: its error.
  auto second = render("{% if messages|length == 1 %}{{ raise_exception('second') }}{% endif %}");
  ASSERT_FALSE(second);
  EXPECT_TRUE(starts_with(second.error(), RENDER)) << second.error();
  EXPECT_NE(second.error().find("second"), std::string::npos) << second.error();
}

TEST(ChatTemplate, JinjaDefaults) {
  const std::string note = "{{ messages[-1].content }}";
  struct Row {
    std::string tmpl;
    std::string want;
  };
  // Most rows end with the note so that the first rendering is accepted. The row giving "\nA"
  // never writes it, and passes because the fallback's text is returned without a check for the
  // sentinel.
  const Row rows[] = {
      // Undefined names: false, empty, nothing.
      {"{% if tools %}T{% endif %}{% for t in tools %}x{% endfor %}[{{ tools }}]" + note, "[]" + S},
      // No block trimming, no left-stripping.
      {"{% if true %}\nA{% endif %}", "\nA"},
      {"  {% if true %}A{% endif %}\n  B" + note, "  A\n  B" + S},
      // One trailing newline of the template is dropped, not two.
      {"X" + note + "\n\n", "X" + S + "\n"},
      {"X" + note + "\n", "X" + S},
      // The engine's explicit trimming still works.
      {"A  {%- if true -%}  B  {%- endif -%}  C" + note, "ABC" + S},
  };
  for (const auto& row : rows) EXPECT_EQ(rendered(row.tmpl), row.want) << row.tmpl;
}

// When asked, the cut adds a closed, empty thought to the end of the suffix unless the suffix
// already ends with one. Nothing is added when not asked.
TEST(ChatTemplate, TheEmptyThought) {
  struct Row {
    std::string rendered;
    bool ask;
    std::string suffix;
  };
  const std::string closed = "<|assistant|><think>\n\n</think>\n\n";
  const Row rows[] = {
      {"P" + S + "<|assistant|>", true, "<|assistant|>" + std::string(EMPTY_THOUGHT)},
      {"P" + S + closed, true, closed},  // never twice
      {"P" + S + "<|assistant|>", false, "<|assistant|>"},
      {"P" + S, true, std::string(EMPTY_THOUGHT)},
      {" P \n" + S + " \n", false, " \n"},  // nothing trimmed
  };
  for (const auto& row : rows) {
    auto parts = split_at_note(row.rendered, row.ask);
    ASSERT_TRUE(parts) << row.rendered;
    EXPECT_EQ(parts->suffix, row.suffix) << row.rendered;
    // Holds the prefix to the exact bytes before the sentinel. For "P" followed by the sentinel,
    // the find gives 1 and the substring is 17 bytes long.
    EXPECT_EQ(parts->prefix + S, row.rendered.substr(0, row.rendered.find(S) + S.size()));
  }
  // No sentinel, two apart, and two touching: the cut needs exactly one, and asking for the empty
  // thought does not change that.
  for (const std::string& bad : {std::string("no note"), "a" + S + "b" + S, S + S}) {
    auto parts = split_at_note(bad, true);
    ASSERT_FALSE(parts) << bad;
    EXPECT_EQ(parts.error(), SPLIT);
  }
}

// A template from a model file must fail its rendering, not the process,
// whatever it loops, nests or builds.
TEST(ChatTemplate, TheBoundsFailTheRendering) {
  struct Row {
    const char* why;
    std::string tmpl;
    std::string_view sentence;
    // Empty for rows that name no cause. Searching for an empty text finds it at position 0, so
    // the later check passes for them.
    std::string_view cause = {};  // found in the engine's words after it
  };
  // No single limit would catch these rows. The macro calling itself twice goes just 21 levels
  // deep, a depth that works elsewhere in these tests, but makes 2^21 - 1 = 2,097,151 calls. The
  // nested loops run a million times and print nothing, so a limit on output would miss them. The
  // 2000 passes of 600 characters give 1,200,000 bytes, over the 1,048,576 of 1 MiB. Doubling 64
  // times from one character would need 2^64.
  const Row rows[] = {
      {"a huge range", "{% for i in range(1000000000000) %}x{% endfor %}", RENDER},
      {"a huge range downwards", "{{ range(0, -1000000000000, -1)|length }}", RENDER},
      {"a macro calling itself", "{% macro f(n) %}{{ f(n + 1) }}{% endmacro %}{{ f(0) }}", RENDER},
      {"a macro calling itself twice a level",
       "{% macro f(n) %}{% if n > 0 %}{{ f(n - 1) }}{{ f(n - 1) }}{% endif %}{% endmacro %}"
       "{{ f(20) }}",
       RENDER},
      {"two macros calling each other",
       "{% macro a() %}{{ b() }}{% endmacro %}{% macro b() %}{{ a() }}{% endmacro %}{{ a() }}",
       RENDER},
      {"more than 1 MiB rendered",
       "{% for i in range(2000) %}" + std::string(600, 'x') + "{% endfor %}", RENDER},
      {"text doubled in a loop",
       "{% set ns = namespace(s='x') %}{% for i in range(64) %}{% set ns.s = ns.s ~ ns.s %}"
       "{% endfor %}{{ ns.s|length }}",
       RENDER},
      {"a text repeated without end", "{{ ('ab' * 1000000000000)|length }}", RENDER},
      {"loops within loops",
       "{% for i in range(1000) %}{% for j in range(1000) %}{% endfor %}{% endfor %}", RENDER},
      {"a list doubled in a loop",
       "{% set ns = namespace(l=[1]) %}{% for i in range(64) %}{% set ns.l = ns.l + ns.l %}"
       "{% endfor %}{{ ns.l|length }}",
       RENDER},
      // Values are shared, so a container that held itself would never be
      // freed: each way of making one is refused.
      {"a namespace set as its own attribute", "{% set ns = namespace(s='') %}{% set ns.s = ns %}",
       RENDER, "Error: a value cannot hold itself"},
      {"a namespace set inside a list on itself",
       "{% set ns = namespace(l=[]) %}{% set ns.l = [{'a': ns}] %}", RENDER,
       "Error: a value cannot hold itself"},
      {"a list appended to itself", "{% set l = [1] %}{{ l.append(l) }}", RENDER,
       "Error: a value cannot hold itself"},
      {"a list given its own bound method",
       "{% set ns = namespace(a=[]) %}{% set f = ns.a.append %}{{ ns.a.append(f) }}", RENDER,
       "Error: a value cannot hold itself"},
      {"parentheses nested deep",
       "{{ " + std::string(100000, '(') + "1" + std::string(100000, ')') + " }}", READ},
      {"blocks nested deep",
       [] {
         // Built in a lambda called on the spot. Deep nesting has to be refused while the template
         // is read, as a parser that recurses once per level could otherwise run out of stack.
         std::string t;
         for (int i = 0; i < 20000; ++i) t += "{% if true %}";
         for (int i = 0; i < 20000; ++i) t += "{% endif %}";
         return t;
       }(),
       READ},
      {"not nested deep",
       "{{ " +
           [] {
             // Prefix operators nest without brackets, so they need the depth bound as much as
             // parentheses do.
             std::string t;
             for (int i = 0; i < 100000; ++i) t += "not ";
             return t;
           }() +
           "true }}",
       READ},
  };
  for (const auto& row : rows) {
    auto r = render(row.tmpl);
    // These templates do not look at the messages, so the fallback hits the same bound and cannot
    // rescue the rendering.
    ASSERT_FALSE(r) << row.why;
    EXPECT_TRUE(starts_with(r.error(), row.sentence))
        << row.why << ": " << r.error().substr(0, 300);
    EXPECT_NE(r.error().find(row.cause), std::string::npos) << row.why << ": " << r.error();
  }
  // The next rendering starts afresh and works.
  EXPECT_EQ(rendered("{% for i in range(3) %}{{ i }}{% endfor %}{{ messages[-1].content }}"),
            "012" + S);
}

// The counterpart to the bounds: ordinary templates must stay clear of them, so a limit lowered
// too far shows up here.
TEST(ChatTemplate, WithinTheBoundsTemplatesWork) {
  // Recursion to a depth well inside the bound, ranges as the engine has
  // them, and an empty text repeated any number of times.
  EXPECT_EQ(rendered("{% macro f(n) %}{% if n > 0 %}{{ n }}{{ f(n - 1) }}{% endif %}{% endmacro %}"
                     "{{ f(20) }}|{{ messages[-1].content }}"),
            "2019181716151413121110987654321|" + S);
  // A repeat is judged by the size of its result, not by its count: the empty text times 10^12 has
  // length 0 and passes, where 'ab' times the same number is refused.
  EXPECT_EQ(rendered("{{ range(5)|join(',') }}|{{ range(2, 5)|join(',') }}|"
                     "{{ range(5, 0, -2)|join(',') }}|{{ range(3, 1)|length }}|"
                     "{{ range(100000)|length }}|{{ ('' * 1000000000000)|length }}|"
                     "{{ messages[-1].content }}"),
            "0,1,2,3,4|2,3,4|5,3,1|0|100000|0|" + S);
  // A value shared, not held by itself, is no cycle.
  EXPECT_EQ(rendered("{% set ns = namespace(a=[1], b=none) %}{% set ns.b = ns.a %}"
                     "{% set l = [] %}{% set _ = l.append(ns.a) %}{% set _ = l.append(ns.a) %}"
                     "{{ ns.b|length }}{{ l|length }}|{{ messages[-1].content }}"),
            "12|" + S);
  // A step of zero would never reach the end, so it fails the rendering instead of looping.
  auto zero_step = render("{{ range(1, 5, 0) }}");
  ASSERT_FALSE(zero_step);
  EXPECT_TRUE(starts_with(zero_step.error(), RENDER));
  // A text that is long but not past the bound.
  const std::string big_system(600'000, 's');
  // The 16 is the sentinel and the 80 is the ChatML markup: 19 bytes before the system text, 28
  // between it and the note, and 33 after the note. At about 600,000 bytes the result stays under
  // 1 MiB.
  EXPECT_EQ(rendered(CHATML, big_system).size(), big_system.size() + 16 + 80);
}

// Codes outside the supported set are copied unchanged, as `%H:%M` shows, and so is a lone `%` at
// the end. `%%` gives one `%`, so `%%d` comes out as `%d` and is not read again as a day. `%e` is
// the day without padding. Times before 1970 are held at day 0, so -1 does not become 31 December
// 1969.
TEST(Strftime, DateCodesInUtc) {
  struct Row {
    const char* format;
    std::int64_t now_ms;
    const char* want;
  };
  const Row rows[] = {
      {"%d %b %Y", MARCH_5_2026, "05 Mar 2026"},
      {"%e/%m/%y", MARCH_5_2026, "5/03/26"},
      {"100%", MARCH_5_2026, "100%"},
      {"%H:%M", MARCH_5_2026, "%H:%M"},
      {"%B %%d %a%", MARCH_5_2026, "March %d %a%"},
      {"%Y-%m-%d", 951'782'400'000, "2000-02-29"},    // a leap century
      {"%Y-%m-%d", 4'107'542'400'000, "2100-03-01"},  // not a leap century
      {"%y %B %e", 1'136'073'599'000, "05 December 31"},
      {"%Y-%m-%d", 0, "1970-01-01"},
      {"%Y-%m-%d", -86'400'000LL * 400, "1970-01-01"},  // before 1970: day 0
      {"%Y-%m-%d", -1, "1970-01-01"},
      {"", MARCH_5_2026, ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(strftime_utc(row.format, row.now_ms), row.want) << row.format << " " << row.now_ms;
  }
}

TEST(Strftime, InATemplateOnTheInjectedClock) {
  const std::string tmpl =
      "{{ strftime_now('%d %b %Y') }}|{{ strftime_now('%d') }}|{{ messages[-1].content }}";
  EXPECT_EQ(render(tmpl, "Sys", MARCH_5_2026).value_or(""), "05 Mar 2026|05|" + S);

  // Around midnight UTC in a zone 14 hours ahead, where both instants fall
  // on the same local day.
  const char* old = std::getenv("TZ");
  // Copied into a string because `setenv` may invalidate the pointer that `getenv` returned. The
  // optional keeps an unset variable apart from an empty one.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  // POSIX zone strings count the offset westward, so -14 means 14 hours ahead of UTC.
  setenv("TZ", "<+14>-14", 1);
  tzset();
  const std::string day = "{{ strftime_now('%d') }}{{ messages[-1].content }}";
  // One second before midnight UTC, and the next line one second after. Local time would say the
  // 6th for both, so differing days prove that the zone is ignored. These are non-fatal checks so
  // that the zone is restored even if one fails.
  EXPECT_EQ(render(day, "Sys", 1'772'755'199'000).value_or(""), "05" + S);
  EXPECT_EQ(render(day, "Sys", 1'772'755'201'000).value_or(""), "06" + S);
  if (saved) {
    setenv("TZ", saved->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  // The C library keeps its own copy of the zone, so it has to read the restored variable again.
  tzset();

  // One text argument, exactly: otherwise the first rendering fails.
  for (const char* call : {"strftime_now()", "strftime_now('%d', '%m')", "strftime_now(5)"}) {
    // The length test confines the call to the first rendering. Getting the single-turn text back
    // therefore shows that the call failed there and the fallback took over.
    auto r = render("{% if messages|length > 1 %}{{ " + std::string(call) +
                    " }}{% endif %}{% for m in messages %}{{ m.content }}{% endfor %}");
    ASSERT_TRUE(r) << call;
    EXPECT_EQ(*r, "Sys\n\n" + S) << call;
  }
}

}  // namespace
}  // namespace quarl::llm::prompt
