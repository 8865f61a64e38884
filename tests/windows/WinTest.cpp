/*
 * Keeps the list of tests, runs them one after another in main and prints their results.
 * Registration objects fill the list before main starts, in each file that declares tests. A
 * failed check calls fail, which only marks and reports; the test ends because the check's macro
 * returns. The current test, row and failure flag are shared globals, reset before each test.
 */
#include "tests/windows/WinTest.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace wintest {
namespace {

struct Test
{
    const char* name;
    TestFunction function;
};

std::vector<Test>& tests()
{
    // Built on first use, because the static Registration objects of other files may run before
    // this file's own globals are constructed.
    static std::vector<Test> all;
    return all;
}

bool currentFailed = false;
const char* currentTest = "";
std::string currentRow;

} // namespace

Registration::Registration(const char* name, TestFunction function)
{
    tests().push_back({name, function});
}

void fail(const char* file, int line, const std::string& message)
{
    currentFailed = true;
    std::printf("FAIL!  : %s(%s) %s\n   Loc: [%s(%d)]\n", currentTest, currentRow.c_str(),
                message.c_str(), file, line);
}

bool failed()
{
    return currentFailed;
}

Row::Row(std::string name) : previous_(currentRow)
{
    currentRow = std::move(name);
}

Row::~Row()
{
    currentRow = previous_;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Tested before the deadline, so even a timeout of 0 checks the condition once.
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace wintest

// Runs every test, or those named on the command line; the exit code counts the failures.
int main(int argc, char** argv)
{
    using namespace wintest;
    int passed = 0;
    int failures = 0;
    for (const Test& test : tests()) {
        bool selected = argc < 2;
        for (int i = 1; i < argc; ++i)
            selected = selected || std::strcmp(argv[i], test.name) == 0;
        if (!selected)
            continue;
        currentFailed = false;
        currentTest = test.name;
        currentRow.clear();
        std::printf("RUN    : %s\n", test.name);
        std::fflush(stdout);
        test.function();
        if (currentFailed) {
            ++failures;
        } else {
            ++passed;
            std::printf("PASS   : %s\n", test.name);
        }
        std::fflush(stdout);
    }
    std::printf("Totals: %d passed, %d failed\n", passed, failures);
    if (passed + failures == 0) {
        std::printf("no test of that name\n");
        return 1;
    }
    // Capped because some callers see only the low eight bits: 256 failures would read as 0, a
    // success.
    return failures > 125 ? 125 : failures;
}
