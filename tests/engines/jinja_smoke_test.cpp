// The Jinja engine of the llama.cpp sources compiles and renders a chat
// template from our own values, and tells a template that does not compile
// from one that fails while rendering.

#include <gtest/gtest.h>

#include <string>

#include "jinja/lexer.h"
#include "jinja/parser.h"
#include "jinja/runtime.h"
#include "support/tiny_models.h"

namespace quarl {
namespace {

jinja::value message(const std::string& role, const std::string& content) {
  auto m = jinja::mk_val<jinja::value_object>();
  m->insert("role", jinja::mk_val<jinja::value_string>(role));
  m->insert("content", jinja::mk_val<jinja::value_string>(content));
  return m;
}

struct Compiled {
  std::string source;
  jinja::program program;
};

Compiled compile(const std::string& source) {
  jinja::lexer lexer;
  auto tokens = lexer.tokenize(source);
  return {tokens.source, jinja::parse_from_tokens(tokens)};
}

std::string run(const Compiled& compiled) {
  jinja::context ctx(compiled.source);
  auto messages = jinja::mk_val<jinja::value_array>();
  messages->push_back(message("system", "Be brief."));
  messages->push_back(message("user", "hi"));
  ctx.set_val("messages", messages);
  ctx.set_val("add_generation_prompt", jinja::mk_val<jinja::value_bool>(true));
  jinja::runtime runtime(ctx);
  return jinja::render_string_parts(
      jinja::runtime::gather_string_parts(runtime.execute(compiled.program)));
}

std::string render(const std::string& source) { return run(compile(source)); }

TEST(JinjaSmoke, RendersTheTinyModelsTemplate) {
  EXPECT_EQ(render(testing::TINY_CHAT_TEMPLATE),
            "<|im_start|>system\nBe brief.<|im_end|>\n<|im_start|>user\nhi<|im_end|>\n"
            "<|im_start|>assistant\n");
  // A name nobody gave is undefined: false, empty, and renders as nothing.
  EXPECT_EQ(render("{% if tools %}T{% endif %}{% for t in tools %}x{% endfor %}[{{ tools }}]"),
            "[]");
}

TEST(JinjaSmoke, CompileErrorsAndRenderErrorsAreApart) {
  for (const char* bad : {"{% for m in messages %}", "{{ 'a' + }}", "{% endif %}"}) {
    EXPECT_ANY_THROW(compile(bad)) << bad;
  }
  Compiled calls_nothing;
  ASSERT_NO_THROW(calls_nothing = compile("{{ messages[0].content.no_such_method() }}"));
  EXPECT_ANY_THROW(run(calls_nothing));
}

}  // namespace
}  // namespace quarl
