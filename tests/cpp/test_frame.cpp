#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <string>
#include <vector>

#include "frame.h"
#include "heapsort.h"

namespace {

struct FormatCase {
    double value;
    const char *text;
};

TEST(FormatG, SixDigitsAndThreeDigitExponents)
{
    const double inf = std::numeric_limits<double>::infinity();
    const FormatCase cases[] = {
        {0.00001, "1e-005"},     {1234567, "1.23457e+006"}, {-0.5, "-0.5"},
        {0, "0"},                {1200, "1200"},            {123456, "123456"},
        {0.0001, "0.0001"},      {1e100, "1e+100"},         {1e-300, "1e-300"},
        {-2.5e-7, "-2.5e-007"},  {inf, "inf"},              {-inf, "-inf"},
        {4.9e-324, "4.94066e-324"}, {1.7976931348623157e308, "1.79769e+308"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::setprecision(17) << c.value);
        char out[64];
        std::size_t n = format_g(out, sizeof out, c.value);
        EXPECT_STREQ(out, c.text);
        EXPECT_EQ(n, std::strlen(c.text));
    }
}

TEST(FormatG, NeverWritesPastItsBuffer)
{
    char out[8];
    std::memset(out, 'z', sizeof out);
    format_g(out, 4, 1234567);
    EXPECT_STREQ(out, "1.2");
    EXPECT_EQ(out[4], 'z');
}

TEST(Builders, AppendConditionValuesAndClose)
{
    char buf[200] = "x";
    constructErrorMessage(buf, sizeof buf, "h<=0(h=", 0);
    constructErrorMessage2val(buf, sizeof buf, "N/BA<0(N=", 1200, ",BA=", 0);
    constructErrorMessage3val(buf, sizeof buf, "a(a=", 1e-5, ",b=", 1234567, ",c=", -0.5);
    EXPECT_STREQ(buf, "xh<=0(h=0) N/BA<0(N=1200,BA=0) a(a=1e-005,b=1.23457e+006,c=-0.5) ");
}

TEST(Builders, TextBeyondCapacityIsCutNotOverrun)
{
    char buf[16] = {};
    std::memset(buf, 0, sizeof buf);
    constructErrorMessage(buf, 12, "a-long-condition(x=", 1);
    EXPECT_EQ(std::strlen(buf), 11u);
    EXPECT_EQ(std::string(buf), "a-long-cond");
    constructErrorMessage(buf, 12, "more", 2);  // full: nothing more goes in
    EXPECT_EQ(std::string(buf), "a-long-cond");
    // A message longer than the builder's own 200 characters is cut there.
    std::string longtext(300, 'q');
    std::vector<char> big(1000, '\0');
    constructErrorMessage(big.data(), big.size(), longtext.c_str(), 1);
    EXPECT_EQ(std::strlen(big.data()), kMessageSize - 1);
}

TEST(Checks, ReportEveryFailureInOrderAndAppend)
{
    Checks c;
    c.fail_if(true, "a<=0(a=", 0);
    c.fail_if(false, "never(", 1);
    c.fail_if(true, "d_s<=0(d_s=", -0.5);
    EXPECT_FALSE(c.ok);
    char err[64] = "x";
    EXPECT_EQ(c.report(err), 0);
    EXPECT_STREQ(err, "xa<=0(a=0) d_s<=0(d_s=-0.5) ");
}

TEST(Checks, NanPassesAnOrderedCheck)
{
    Checks c;
    double h = std::nan("");
    c.fail_if(h <= 0, "h<=0(h=", h);
    EXPECT_TRUE(c.ok);
    EXPECT_STREQ(c.text, "");
}

struct SortCase {
    std::vector<double> in, out;
};

TEST(HeapSort, SortsAscendingInPlace)
{
    const SortCase cases[] = {
        {{3, 1, 2, 1}, {1, 1, 2, 3}},
        {{}, {}},
        {{5}, {5}},
        {{2, 1}, {1, 2}},
        {{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {{-1.5, 4, 4, -1.5, 0, 1e300, -1e300}, {-1e300, -1.5, -1.5, 0, 4, 4, 1e300}},
    };
    for (auto c : cases) {
        utilheapsort(c.in.data(), static_cast<int>(c.in.size()));
        EXPECT_EQ(c.in, c.out);
    }
}

TEST(HeapSort, CountsBelowTwoLeaveValuesAlone)
{
    double v[] = {3, 1, 2};
    utilheapsort(v, 1);
    utilheapsort(v, 0);
    EXPECT_EQ(v[0], 3);
    EXPECT_EQ(v[1], 1);
}

TEST(HeapSort, CreateHeapMakesAMaxHeap)
{
    double v[] = {1, 5, 3, 9, 2, 8, 7};
    createheap(v, 0, 6);
    for (int i = 1; i < 7; ++i) EXPECT_GE(v[(i - 1) / 2], v[i]);
}

}  // namespace
