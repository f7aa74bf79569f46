// Build-time generator of the permission tables.
//
//   acl_tables <permissions.txt> <capabilities.txt> <out.cpp>
//
// Reads the plugins' permission manifests and the application's capabilities
// (line formats described at the top of each data file) and writes a C++
// source file defining the rows of src/acl/tables.h. Mistakes in the data
// (unsorted commands, a member or grant that names nothing, a rule-breaking
// permission that shadows a rule-made one) stop the build with the file and
// line, so the running program never meets them.

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Failure {
  std::string text;
};

struct Where {
  std::string file;
  int line = 0;
};

[[noreturn]] void fail(const Where& at, const std::string& text) {
  throw Failure{at.file + ":" + std::to_string(at.line) + ": " + text};
}

using Words = std::vector<std::string>;
using ScopeValue = Words;  // alternating keys and values

struct RuleBreak {
  std::string identifier;
  Words allow, deny;
  std::vector<ScopeValue> scope_allow, scope_deny;
  Where at;
};

struct Plugin {
  std::string name;
  Words commands;
  bool has_default_set = false;
  Words default_members;
  std::vector<RuleBreak> rule_breaks;
  Where at;
  std::vector<Where> member_at;  // where each default member was written
};

struct Grant {
  std::string permission;
  std::vector<ScopeValue> scope_allow, scope_deny;
  Where at;
};

struct Capability {
  std::string identifier;
  Words windows, webviews, remote;
  bool local = false;
  std::vector<Grant> grants;
  Where at;
};

// One line split into words, comments and blank lines dropped.
struct Line {
  Where at;
  Words words;
};

std::vector<Line> read_lines(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw Failure{"cannot read " + path};
  std::vector<Line> lines;
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    ++number;
    Where at{path, number};
    if (auto hash = text.find('#'); hash != std::string::npos) text.resize(hash);
    for (unsigned char c : text) {
      if (c != '\t' && (c < 0x20 || c > 0x7e)) fail(at, "only printable ASCII is allowed");
    }
    std::istringstream split(text);
    Words words;
    for (std::string w; split >> w;) words.push_back(w);
    if (!words.empty()) lines.push_back({at, std::move(words)});
  }
  return lines;
}

std::string hyphenated(std::string command) {
  std::replace(command.begin(), command.end(), '_', '-');
  return command;
}

bool is_command_name(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

ScopeValue parse_scope_value(const Line& line) {
  // scope allow|deny K=V...
  if (line.words.size() < 3) fail(line.at, "scope needs `allow` or `deny` and one or more K=V");
  ScopeValue value;
  std::set<std::string> keys;
  for (size_t i = 2; i < line.words.size(); ++i) {
    const std::string& w = line.words[i];
    auto eq = w.find('=');
    if (eq == std::string::npos || eq == 0) fail(line.at, "scope field must be K=V: " + w);
    std::string key = w.substr(0, eq);
    if (!keys.insert(key).second) fail(line.at, "scope field given twice: " + key);
    value.push_back(key);
    value.push_back(w.substr(eq + 1));
  }
  return value;
}

void add_scope(const Line& line, std::vector<ScopeValue>& allow, std::vector<ScopeValue>& deny) {
  const std::string& side = line.words.size() > 1 ? line.words[1] : "";
  if (side == "allow") {
    allow.push_back(parse_scope_value(line));
  } else if (side == "deny") {
    deny.push_back(parse_scope_value(line));
  } else {
    fail(line.at, "scope needs `allow` or `deny`");
  }
}

Words rest(const Line& line) { return Words(line.words.begin() + 1, line.words.end()); }

std::vector<Plugin> parse_permissions(const std::string& path) {
  std::vector<Plugin> plugins;
  RuleBreak* permission = nullptr;
  for (const Line& line : read_lines(path)) {
    const std::string& word = line.words[0];
    if (word == "plugin") {
      if (line.words.size() != 2) fail(line.at, "plugin takes one name");
      Plugin plugin;
      plugin.name = line.words[1];
      plugin.at = line.at;
      plugins.push_back(std::move(plugin));
      permission = nullptr;
      continue;
    }
    if (plugins.empty()) fail(line.at, "`" + word + "` before the first plugin");
    Plugin& plugin = plugins.back();
    if (word == "commands") {
      for (auto& c : rest(line)) {
        if (!is_command_name(c)) fail(line.at, "not a command name: " + c);
        if (!plugin.commands.empty() && plugin.commands.back() >= c) {
          fail(line.at, "commands must be unique and in byte order: " + c);
        }
        plugin.commands.push_back(c);
      }
    } else if (word == "default") {
      plugin.has_default_set = true;
      for (auto& m : rest(line)) {
        plugin.default_members.push_back(m);
        plugin.member_at.push_back(line.at);
      }
    } else if (word == "permission") {
      if (line.words.size() != 2) fail(line.at, "permission takes one identifier");
      RuleBreak rule_break;
      rule_break.identifier = line.words[1];
      rule_break.at = line.at;
      plugin.rule_breaks.push_back(std::move(rule_break));
      permission = &plugin.rule_breaks.back();
    } else if (word == "allow" || word == "deny" || word == "scope") {
      if (!permission) fail(line.at, "`" + word + "` outside a permission");
      if (word == "scope") {
        add_scope(line, permission->scope_allow, permission->scope_deny);
      } else {
        Words& list = word == "allow" ? permission->allow : permission->deny;
        for (auto& c : rest(line)) list.push_back(c);
      }
    } else {
      fail(line.at, "unknown directive `" + word + "`");
    }
  }
  return plugins;
}

std::vector<Capability> parse_capabilities(const std::string& path) {
  std::vector<Capability> capabilities;
  for (const Line& line : read_lines(path)) {
    const std::string& word = line.words[0];
    if (word == "capability") {
      if (line.words.size() != 2) fail(line.at, "capability takes one identifier");
      Capability cap;
      cap.identifier = line.words[1];
      cap.at = line.at;
      capabilities.push_back(std::move(cap));
      continue;
    }
    if (capabilities.empty()) fail(line.at, "`" + word + "` before the first capability");
    Capability& cap = capabilities.back();
    if (word == "window") {
      for (auto& w : rest(line)) cap.windows.push_back(w);
    } else if (word == "webview") {
      for (auto& w : rest(line)) cap.webviews.push_back(w);
    } else if (word == "local") {
      if (line.words.size() != 1) fail(line.at, "local takes nothing");
      cap.local = true;
    } else if (word == "remote") {
      for (auto& w : rest(line)) cap.remote.push_back(w);
    } else if (word == "grant") {
      if (line.words.size() != 2) fail(line.at, "grant takes one permission");
      Grant grant;
      grant.permission = line.words[1];
      grant.at = line.at;
      cap.grants.push_back(std::move(grant));
    } else if (word == "scope") {
      if (cap.grants.empty()) fail(line.at, "scope before the first grant");
      add_scope(line, cap.grants.back().scope_allow, cap.grants.back().scope_deny);
    } else {
      fail(line.at, "unknown directive `" + word + "`");
    }
  }
  return capabilities;
}

// Identifiers each plugin defines, its default set included.
using Names = std::map<std::string, std::set<std::string>>;

Names check_manifests(const std::vector<Plugin>& plugins) {
  Names names;
  for (const Plugin& p : plugins) {
    if (names.count(p.name)) fail(p.at, "plugin given twice: " + p.name);
    std::set<std::string>& ids = names[p.name];
    for (auto& c : p.commands) {
      ids.insert("allow-" + hyphenated(c));
      ids.insert("deny-" + hyphenated(c));
    }
    std::set<std::string> commands(p.commands.begin(), p.commands.end());
    for (const RuleBreak& r : p.rule_breaks) {
      if (r.identifier == "default" || !ids.insert(r.identifier).second) {
        fail(r.at, "identifier already taken in " + p.name + ": " + r.identifier);
      }
      for (const Words* list : {&r.allow, &r.deny}) {
        for (auto& c : *list) {
          if (!commands.count(c)) fail(r.at, "not a command of " + p.name + ": " + c);
        }
      }
    }
    if (p.has_default_set) ids.insert("default");
  }
  // Default members of the plugin itself, or "plugin:identifier" elsewhere.
  for (const Plugin& p : plugins) {
    for (size_t i = 0; i < p.default_members.size(); ++i) {
      const std::string& m = p.default_members[i];
      auto colon = m.rfind(':');
      std::string plugin = colon == std::string::npos ? p.name : m.substr(0, colon);
      std::string id = colon == std::string::npos ? m : m.substr(colon + 1);
      auto found = names.find(plugin);
      if (found == names.end() || !found->second.count(id)) {
        fail(p.member_at[i], "default member names nothing: " + m);
      }
    }
  }
  return names;
}

void check_capabilities(const std::vector<Capability>& capabilities, const Names& names) {
  std::set<std::string> seen;
  for (const Capability& cap : capabilities) {
    if (!seen.insert(cap.identifier).second)
      fail(cap.at, "capability given twice: " + cap.identifier);
    if (cap.windows.empty() && cap.webviews.empty())
      fail(cap.at, "capability names no window or webview");
    if (!cap.local && cap.remote.empty()) fail(cap.at, "capability names no origin");
    for (const Grant& g : cap.grants) {
      auto colon = g.permission.rfind(':');
      if (colon == std::string::npos)
        fail(g.at, "grant must be plugin:identifier: " + g.permission);
      auto found = names.find(g.permission.substr(0, colon));
      if (found == names.end() || !found->second.count(g.permission.substr(colon + 1))) {
        fail(g.at, "grant names nothing: " + g.permission);
      }
    }
  }
}

// ---- output ---------------------------------------------------------------

class Writer {
 public:
  std::string body;

  // Defines a constant array of words and answers its name ("{}" if empty).
  std::string words(const Words& list) {
    if (list.empty()) return "{}";
    std::string name = "w" + std::to_string(next_++);
    body += "constexpr std::string_view " + name + "[] = {";
    for (size_t i = 0; i < list.size(); ++i) body += (i ? ", " : "") + quoted(list[i]);
    body += "};\n";
    return name;
  }

  std::string scope(const std::vector<ScopeValue>& values) {
    if (values.empty()) return "{}";
    std::vector<std::string> fields;
    for (auto& v : values) fields.push_back(words(v));
    std::string name = "s" + std::to_string(next_++);
    body += "constexpr ScopeValueRow " + name + "[] = {";
    for (size_t i = 0; i < fields.size(); ++i) body += (i ? ", " : "") + ("{" + fields[i] + "}");
    body += "};\n";
    return name;
  }

  std::string fresh(const char* prefix) { return prefix + std::to_string(next_++); }

  static std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }

 private:
  int next_ = 0;
};

std::string generate(const std::vector<Plugin>& plugins,
                     const std::vector<Capability>& capabilities) {
  Writer w;
  std::vector<std::string> plugin_rows;
  for (const Plugin& p : plugins) {
    std::vector<std::string> breaks;
    for (const RuleBreak& r : p.rule_breaks) {
      breaks.push_back("{" + Writer::quoted(r.identifier) + ", " + w.words(r.allow) + ", " +
                       w.words(r.deny) + ", " + w.scope(r.scope_allow) + ", " +
                       w.scope(r.scope_deny) + "}");
    }
    std::string breaks_name = "{}";
    if (!breaks.empty()) {
      breaks_name = w.fresh("r");
      w.body += "constexpr RuleBreakRow " + breaks_name + "[] = {";
      for (size_t i = 0; i < breaks.size(); ++i) w.body += (i ? ", " : "") + breaks[i];
      w.body += "};\n";
    }
    plugin_rows.push_back("{" + Writer::quoted(p.name) + ", " + w.words(p.commands) + ", " +
                          (p.has_default_set ? "true" : "false") + ", " +
                          w.words(p.default_members) + ", " + breaks_name + "}");
  }
  std::vector<std::string> capability_rows;
  for (const Capability& cap : capabilities) {
    std::vector<std::string> grants;
    for (const Grant& g : cap.grants) {
      grants.push_back("{" + Writer::quoted(g.permission) + ", " + w.scope(g.scope_allow) + ", " +
                       w.scope(g.scope_deny) + "}");
    }
    std::string grants_name = "{}";
    if (!grants.empty()) {
      grants_name = w.fresh("g");
      w.body += "constexpr GrantRow " + grants_name + "[] = {";
      for (size_t i = 0; i < grants.size(); ++i) w.body += (i ? ",\n  " : "") + grants[i];
      w.body += "};\n";
    }
    capability_rows.push_back("{" + Writer::quoted(cap.identifier) + ", " + w.words(cap.windows) +
                              ", " + w.words(cap.webviews) + ", " + (cap.local ? "true" : "false") +
                              ", " + w.words(cap.remote) + ", " + grants_name + "}");
  }

  std::string out =
      "// Generated by tools/acl_tables.cpp from data/permissions.txt and\n"
      "// data/capabilities.txt. Do not edit.\n"
      "#include \"config/acl/tables.h\"\n\n"
      "namespace quarl::acl::tables {\nnamespace {\n\n";
  out += w.body;
  out += "\nconstexpr PluginRow PLUGINS[] = {\n";
  for (auto& row : plugin_rows) out += "  " + row + ",\n";
  out += "};\n\n";
  if (capability_rows.empty()) {
    out += "}  // namespace\n\n";
    out += "std::span<const CapabilityRow> capability_rows() { return {}; }\n";
  } else {
    out += "constexpr CapabilityRow CAPABILITIES[] = {\n";
    for (auto& row : capability_rows) out += "  " + row + ",\n";
    out += "};\n\n}  // namespace\n\n";
    out += "std::span<const CapabilityRow> capability_rows() { return CAPABILITIES; }\n";
  }
  out += "std::span<const PluginRow> plugin_rows() { return PLUGINS; }\n\n";
  out += "}  // namespace quarl::acl::tables\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: acl_tables <permissions.txt> <capabilities.txt> <out.cpp>\n";
    return 2;
  }
  try {
    std::vector<Plugin> plugins = parse_permissions(argv[1]);
    if (plugins.empty()) throw Failure{std::string(argv[1]) + ": no plugin"};
    std::vector<Capability> capabilities = parse_capabilities(argv[2]);
    check_capabilities(capabilities, check_manifests(plugins));
    std::string text = generate(plugins, capabilities);
    // Written beside the target and renamed, so an interrupted build never
    // leaves half a file that looks up to date.
    std::string tmp = std::string(argv[3]) + ".tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out.flush()) throw Failure{"cannot write " + tmp};
    }
    if (std::rename(tmp.c_str(), argv[3]) != 0)
      throw Failure{std::string("cannot rename to ") + argv[3]};
  } catch (const Failure& f) {
    std::cerr << "acl_tables: " << f.text << "\n";
    return 1;
  }
  return 0;
}
