#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <type_traits>

// A very small test runner for the Windows builds of the Qt-free libraries, which run under
// Wine where QtTest is not at hand. The macros follow QtTest's: a failed check reports and
// returns from the test function.
namespace wintest {

using TestFunction = void (*)();

struct Registration
{
    Registration(const char* name, TestFunction function);
};

void fail(const char* file, int line, const std::string& message);

// Whether the running test has failed (for checks after a helper that may have failed).
bool failed();

// Names the data row in failure messages while it lives.
class Row
{
public:
    explicit Row(std::string name);
    ~Row();
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;

private:
    std::string previous_;
};

// Polls until the condition holds or the timeout passes; true when it held.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 30000);

template <typename T> std::string show(const T& value)
{
    std::ostringstream out;
    if constexpr (std::is_integral_v<T> && sizeof(T) == 1)
        out << int(value);
    else if constexpr (std::is_integral_v<T>)
        out << value << " (0x" << std::hex << value << ")";
    else
        out << value;
    return out.str();
}

template <typename A, typename B>
bool compare(const A& actual, const B& expected, const char* actualText, const char* expectedText,
             const char* file, int line)
{
    if (actual == expected)
        return true;
    fail(file, line,
         std::string("compared values differ: ") + actualText + " = " + show(actual) + ", " +
             expectedText + " = " + show(expected));
    return false;
}

} // namespace wintest

#define WT_TEST(name)                                                                              \
    static void name();                                                                            \
    static const ::wintest::Registration name##Registration(#name, name);                          \
    static void name()

#define WT_VERIFY(condition)                                                                       \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            ::wintest::fail(__FILE__, __LINE__, "'" #condition "' is false");                      \
            return;                                                                                \
        }                                                                                          \
    } while (false)

#define WT_COMPARE(actual, expected)                                                               \
    do {                                                                                           \
        if (!::wintest::compare((actual), (expected), #actual, #expected, __FILE__, __LINE__))     \
            return;                                                                                \
    } while (false)

#define WT_TRY_VERIFY(condition)                                                                   \
    do {                                                                                           \
        if (!::wintest::waitFor([&] { return bool(condition); })) {                                \
            ::wintest::fail(__FILE__, __LINE__, "'" #condition "' stayed false");                  \
            return;                                                                                \
        }                                                                                          \
    } while (false)
