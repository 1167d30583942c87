/*
 * Pins CommandArgs to the window shell's argument texts. Every failure message is compared in
 * full, so a change to the prefix built in take, or to the JSON reader's wording, breaks these
 * tests. The cases cover duplicate keys, wrong types, non-object input, deep nesting and trailing
 * bytes.
 */
#include "main/commands/command_args.h"

#include <gtest/gtest.h>

namespace qn {
namespace {

struct ArgCase {
  std::string args_json;
  // Holds either the expected string or the expected failure text, compared whole by EXPECT_EQ.
  Result<std::string> which;
};

TEST(CommandArgs, StringArgumentsAreTakenByKeyWithTheShellsTexts) {
  // The missing-key text is also the answer for every input that is not a single JSON object.
  const std::string missing =
      "invalid args `which` for command `open_path`: command open_path missing required key which";
  // Duplicate keys take the last value, key matching is case-sensitive, and an empty string is a
  // valid value. Only present values of the wrong type get a type message.
  const ArgCase cases[] = {
      {R"({"which":"user"})", std::string("user")},
      {R"({"other":1,"which":""})", std::string("")},
      {R"({"which":"a","which":"b"})", std::string("b")},
      {R"({})", fail(missing)},
      {R"({"Which":"user"})", fail(missing)},
      {R"(["user"])", fail(missing)},
      {R"("user")", fail(missing)},
      {R"(null)", fail(missing)},
      {R"(not json)", fail(missing)},
      {R"({"which":null})",
       fail("invalid args `which` for command `open_path`: invalid type: null, expected a string")},
      {R"({"which":true})",
       fail("invalid args `which` for command `open_path`: invalid type: boolean `true`, expected a string")},
      {R"({"which":7})",
       fail("invalid args `which` for command `open_path`: invalid type: integer `7`, expected a string")},
      {R"({"which":{}})",
       fail("invalid args `which` for command `open_path`: invalid type: a map, expected a string")},
  };
  for (const ArgCase& c : cases) {
    EXPECT_EQ(CommandArgs("open_path", c.args_json).string_arg("which"), c.which) << c.args_json;
  }
}

TEST(CommandArgs, HostileArgumentsFailWithTheShellsTextsAndNeverCrash) {
  const std::string missing =
      "invalid args `which` for command `open_path`: command open_path missing required key which";
  const std::string sequence =
      "invalid args `which` for command `open_path`: invalid type: a sequence, expected a string";
  // A million nested brackets, which must be answered rather than crash the reader.
  const std::string levels = std::string(1000000, '[') + std::string(1000000, ']');
  // An array nested under `which` fails as a sequence, not as a missing key. Nesting under another
  // key still lets a later `which` be read.
  const ArgCase cases[] = {
      {levels, fail(missing)},
      {R"({"which":)" + levels + "}", fail(sequence)},
      {R"({"x":)" + levels + R"(,"which":"user"})", std::string("user")},
      {std::string(1000000, '{'), fail(missing)},
      // Bytes after a NUL are still part of the arguments: trailing text fails.
      {std::string("{\"which\":\"user\"}\0{\"which\":\"x\"}", 31), fail(missing)},
      {std::string("{\"which\":\"user\"}\0", 17), fail(missing)},
      {R"({"which":"user"} {"which":"x"})", fail(missing)},
      {R"({"which":-2})",
       fail("invalid args `which` for command `open_path`: invalid type: a negative number, expected a string")},
      {R"({"which":0.5})",
       fail("invalid args `which` for command `open_path`: invalid type: a floating point number, expected a string")},
  };
  for (const ArgCase& c : cases) {
    // Only the first 40 bytes are printed on failure, keeping million-character inputs out of the
    // log.
    EXPECT_EQ(CommandArgs("open_path", c.args_json).string_arg("which"), c.which) << c.args_json.substr(0, 40);
  }
}

TEST(CommandArgs, BoolArgumentsMustBeJsonBools) {
  // Bool arguments share the string prefix and missing-key text, with the reader's boolean
  // wording.
  EXPECT_EQ(CommandArgs("add_to_steam", R"({"restart":true})").bool_arg("restart"), Result<bool>(true));
  EXPECT_EQ(CommandArgs("add_to_steam", R"({"restart":false})").bool_arg("restart"), Result<bool>(false));
  EXPECT_EQ(CommandArgs("add_to_steam", "{}").bool_arg("restart"),
            Result<bool>(fail("invalid args `restart` for command `add_to_steam`: "
                              "command add_to_steam missing required key restart")));
  // A quoted "true" is refused: strings are never coerced to bools.
  EXPECT_EQ(CommandArgs("add_to_steam", R"({"restart":"true"})").bool_arg("restart"),
            Result<bool>(fail("invalid args `restart` for command `add_to_steam`: "
                              "invalid type: string \"true\", expected a boolean")));
  EXPECT_EQ(CommandArgs("add_to_steam", R"({"restart":null})").bool_arg("restart"),
            Result<bool>(fail("invalid args `restart` for command `add_to_steam`: "
                              "invalid type: null, expected a boolean")));
}

}  // namespace
}  // namespace qn
