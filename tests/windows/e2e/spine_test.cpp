// A real launcher executable built around malformed attached data.
#include <gtest/gtest.h>

#include "process_run.h"

TEST(Spine, MalformedHeaderIsReportedOnStandardOutputWithExitCode2) {
    ProcessResult result = runProcess(commandLineOf({windowsPathOfUnix(MALFORMED_HEADER_LAUNCHER)}));
    EXPECT_EQ(result.exitCode, 2u);
    EXPECT_EQ(result.standardOutput, "Error, couldn't find attached data header.\r\n");
    EXPECT_EQ(result.standardError, "");
}
