/*
 * Supplies the fixed instructions that have a language model turn a spoken command into one JSON
 * object, as a constant built at compile time. The rules settle which action applies and how its
 * fields are filled, and the examples show the same fields in use, so a change to a rule must be
 * carried into the examples too.
 */
#pragma once
// The system prompt of every spoken-command job: the task, the rules of the
// three actions and six worked examples.

#include <string_view>

namespace quarl::ai_commands {

// Items are parted by "; " because an item may itself hold a comma: "Paris, Texas; Austin, Texas"
// is two items, not four. As a raw string, line breaks and quotes count exactly as typed.
inline constexpr std::string_view COMMAND_SYSTEM =
    R"text(Translate one spoken note command to JSON. Allowed actions: append to an existing note, create a new note, or none.
- append: "target" is only the note's title as spoken, without words like "my", "the", "note", "list", "labeled", "called" or "named". "content" is only what to add, in the speaker's words, without the command or the title. "placement" is "list" when they ask for a list, items, bullets or points; "tasks" for tasks, to-dos or check boxes; "bugs" for bugs or issues; "notes" for a paragraph or a note; otherwise null.
- When they name several things to add (movies, places, groceries), placement is "list" even if they did not say "list".
- For "list" and "tasks", separate the items in "content" with "; " and keep each item whole: "Paris, Texas; Austin, Texas".
- create: "target" is the new note's title and "content" is its body, or null.
- none: destructive (delete, remove, clear), compound (several different actions), unsupported, or unclear requests.
Never invent content or a title. Output exactly one object in the required schema.

Examples:
Command: add to my note labeled Go a list with Parkersburg West Virginia Marietta Ohio and Detroit Michigan
{"action":"append","target":"Go","content":"Parkersburg, West Virginia; Marietta, Ohio; Detroit, Michigan","placement":"list"}
Command: put call Sam and book the flights on my work to-do list
{"action":"append","target":"Work","content":"call Sam; book the flights","placement":"tasks"}
Command: add to the note called Weekend trip that we should book the ferry early
{"action":"append","target":"Weekend trip","content":"we should book the ferry early","placement":null}
Command: add eggs milk and bread to groceries
{"action":"append","target":"groceries","content":"eggs; milk; bread","placement":"list"}
Command: make a new note called Packing
{"action":"create","target":"Packing","content":null}
Command: delete everything in my Go note
{"action":"none","reason":"destructive"})text";
// Counts bytes, not characters. An edit that changes the length must change this number too, while
// one that keeps the length goes unnoticed.
static_assert(COMMAND_SYSTEM.size() == 1961);

}  // namespace quarl::ai_commands
