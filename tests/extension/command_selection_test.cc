// Command selection on its own: which command a request text names and which text is left
// for its parameters, against a table of three commands chained behind a second table.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "extension/dispatch.h"

namespace vormel {
namespace {

void NoHandler(ExtensionServer&, RequestContext&, char* const*) {}

struct SelectCase {
  const char* requestText;
  const char* commandText;  // null: none (a GET without path info)
  char delimiter;
  const char* command;     // null: no command is selected
  const char* parameters;  // null: no parameter text
  const char* leftText;    // requestText afterwards, up to its first NUL
};

class SelectCommandTest : public ::testing::TestWithParam<SelectCase> {
 protected:
  std::array<CommandEntry, 1> base_{{{"Counter", NoHandler, "p"}}};
  std::array<CommandEntry, 2> own_{{{"List", NoHandler, "pass"}, {"Command", NoHandler, ""}}};
  CommandTable baseTable_{base_, nullptr};
  CommandTable table_{own_, &baseTable_};
};

TEST_P(SelectCommandTest, PicksCommandAndParameters) {
  const SelectCase& c = GetParam();
  std::string request = c.requestText;
  std::string commandBuffer = c.commandText != nullptr ? c.commandText : "";
  char* commandText = c.commandText != nullptr ? commandBuffer.data() : nullptr;
  const CommandSelection selected =
      SelectCommand(&table_, request.data(), commandText, c.delimiter);
  if (c.command == nullptr) {
    EXPECT_EQ(selected.command, nullptr);
  } else {
    ASSERT_NE(selected.command, nullptr);
    EXPECT_STREQ(selected.command->name, c.command);
    if (c.parameters == nullptr) {
      EXPECT_EQ(selected.parameters, nullptr);
    } else {
      ASSERT_NE(selected.parameters, nullptr);
      EXPECT_STREQ(selected.parameters, c.parameters);
    }
  }
  EXPECT_STREQ(request.c_str(), c.leftText);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectCommandTest,
    ::testing::Values(
        // The name before '?' or the delimiter, without regard to case, in either table.
        SelectCase{"counter?p=1", nullptr, '&', "Counter", "p=1", "counter"},
        SelectCase{"LIST&pass=x", nullptr, '&', "List", "pass=x", "LIST"},
        SelectCase{"Command", nullptr, '&', "Command", nullptr, "Command"},
        SelectCase{"Command?", nullptr, '&', "Command", nullptr, "Command"},
        SelectCase{"List?&", nullptr, '&', "List", "&", "List"},
        // The first separator ends the name, whichever it is.
        SelectCase{"List&a?b", nullptr, '&', "List", "a?b", "List"},
        SelectCase{"List?a&b", nullptr, '&', "List", "a&b", "List"},
        // Another delimiter: '&' is then part of the name.
        SelectCase{"List;pass=x", nullptr, ';', "List", "pass=x", "List"},
        SelectCase{"List&pass=x", nullptr, ';', nullptr, nullptr, "List&pass=x"},
        // The keyword form wins over a command name, its parameters after the delimiter.
        SelectCase{"MfcISAPICommand=List&pass=x", nullptr, '&', "List", "pass=x",
                   "MfcISAPICommand"},
        SelectCase{"mfcisapicommand=counter", nullptr, '&', "Counter", nullptr, "mfcisapicommand"},
        SelectCase{"MfcISAPICommand=Report", nullptr, '&', nullptr, nullptr,
                   "MfcISAPICommand=Report"},
        SelectCase{"MfcISAPICommand=", nullptr, '&', nullptr, nullptr, "MfcISAPICommand="},
        // A '=' before the separator: the text is parameters and names nothing.
        SelectCase{"p=1?List", nullptr, '&', nullptr, nullptr, "p=1?List"},
        SelectCase{"Report?x=1", nullptr, '&', nullptr, nullptr, "Report?x=1"},
        SelectCase{"", nullptr, '&', nullptr, nullptr, ""},
        // The command text (path info, a POST's query) names the command; the request text is
        // then all parameters, an empty one none.
        SelectCase{"pass=x", "List", '&', "List", "pass=x", "pass=x"},
        SelectCase{"", "list", '&', "List", nullptr, ""},
        SelectCase{"pass=x", "Report", '&', nullptr, nullptr, "pass=x"},
        SelectCase{"pass=x", "", '&', nullptr, nullptr, "pass=x"},
        // With a command text the request text is never a name; only the keyword form wins.
        SelectCase{"Counter?p=1", "List", '&', "List", "Counter?p=1", "Counter?p=1"},
        SelectCase{"MfcISAPICommand=Counter&p=1", "List", '&', "Counter", "p=1",
                   "MfcISAPICommand"}));

}  // namespace
}  // namespace vormel
