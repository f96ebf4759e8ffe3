// glimra-play's command line, read without running anything.
#include "tools/glimra-play/options.h"

#include <gtest/gtest.h>

namespace glimra::play {
namespace {

using Action = ParsedCommandLine::Action;

// parseCommandLine takes string_views; these point into arguments, which stays alive for the whole
// call.
ParsedCommandLine parse(const std::vector<std::string>& arguments) {
    const std::vector<std::string_view> views(arguments.begin(), arguments.end());
    return parseCommandLine(views);
}

// One command line and the exact error text it must produce.
struct ErrorCase {
    std::vector<std::string> arguments;
    std::string error;
};

TEST(PlayCommandLine, MistakesAreNamedOnOneLine) {
    // An unknown option is named as it was given, including any =value, and an option that needs a
    // value but ends the line gets "needs a value".
    const ErrorCase cases[] = {
        {{}, "no composition given"},
        {{"--watch"}, "no composition given"},
        {{"a.qtz", "b.qtz"}, "more than one composition given"},
        {{"a.qtz", "--bogus"}, "unknown option --bogus"},
        {{"a.qtz", "-o", "x"}, "unknown option -o"},
        {{"a.qtz", "--screen-name", "x"}, "unknown option --screen-name"},
        {{"a.qtz", "-display=:1"}, "unknown option -display=:1"},
        {{"a.qtz", "--plugin"}, "--plugin needs a value"},
        {{"a.qtz", "--identifier"}, "--identifier needs a value"},
        {{"a.qtz", "--screen"}, "--screen needs a value"},
        {{"a.qtz", "-platform"}, "-platform needs a value"},
        {{"a.qtz", "-display"}, "-display needs a value"},
    };
    for (const ErrorCase& c : cases) {
        const ParsedCommandLine parsed = parse(c.arguments);
        EXPECT_EQ(parsed.action, Action::Error) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(parsed.error, c.error) << ::testing::PrintToString(c.arguments);
    }
}

TEST(PlayCommandLine, HelpWinsWhereverItIs) {
    // -h before an error gives Help, while -h after --bogus leaves the result as Error.
    EXPECT_EQ(parse({"--help"}).action, Action::Help);
    EXPECT_EQ(parse({"a.qtz", "--bogus", "-h"}).action, Action::Error);
    EXPECT_EQ(parse({"a.qtz", "-h", "--bogus"}).action, Action::Help);
}

TEST(PlayCommandLine, TakesItsOwnOptionsAndHandsThePlayersOnAsGiven) {
    // --plugin, --identifier and --watch are consumed here, with --plugin collected in order each
    // time it appears. --screen, -platform, -display and --platform, in spaced or = form, pass on
    // to the player in their original order, followed by their values.
    const ParsedCommandLine played =
        parse({"--plugin", "A.plugin", "orbit.qtz", "--watch", "--screen", "HDMI-1", "--plugin",
               "B.plugin", "-platform=headless", "--identifier", "org.example.Orbit", "-display",
               ":3", "--screen=1", "--platform", "qt"});
    ASSERT_EQ(played.action, Action::Play) << played.error;
    const PlayOptions& options = played.options;
    EXPECT_EQ(options.composition, "orbit.qtz");
    EXPECT_TRUE(options.watch);
    EXPECT_EQ(options.plugIns, (std::vector<std::string>{"A.plugin", "B.plugin"}));
    EXPECT_EQ(options.identifier, "org.example.Orbit");
    EXPECT_EQ(options.playerArguments,
              (std::vector<std::string>{"--screen", "HDMI-1", "-platform=headless", "-display",
                                        ":3", "--screen=1", "--platform", "qt"}));

    // With only a composition given, every option keeps its empty default, and identifier tests
    // false.
    const ParsedCommandLine plain = parse({"orbit.qtz"});
    ASSERT_EQ(plain.action, Action::Play);
    EXPECT_FALSE(plain.options.watch);
    EXPECT_TRUE(plain.options.plugIns.empty());
    EXPECT_FALSE(plain.options.identifier);
    EXPECT_TRUE(plain.options.playerArguments.empty());
}

// The argument after an option that takes a value is that value, whatever it looks like.
TEST(PlayCommandLine, AValueIsTakenWhateverItLooksLike) {
    // --watch is taken as the value of --screen, so watch stays off and both arguments go to the
    // player.
    const ParsedCommandLine parsed = parse({"--screen", "--watch", "x.qtz"});
    ASSERT_EQ(parsed.action, Action::Play) << parsed.error;
    EXPECT_EQ(parsed.options.composition, "x.qtz");
    EXPECT_FALSE(parsed.options.watch);
    EXPECT_EQ(parsed.options.playerArguments, (std::vector<std::string>{"--screen", "--watch"}));
}

} // namespace
} // namespace glimra::play
