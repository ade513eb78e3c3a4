// The stem from the stump (profile_from_stump) against stemcut's own
// compute_treestem, and gcb_assortments against stemcut's bucking_algorithm
// on that stem: bit for bit over ordinary trees and trees at the edges, with
// log tables of several lengths per assortment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iomanip>
#include <limits>
#include <random>
#include <vector>

#include "bucking.h"
#include "growcalc_batch.h"
#include "taper.h"

namespace {

struct Tree {
    int species;
    double dbh, height, step;
};

std::vector<Tree> trees()
{
    std::vector<Tree> out;
    std::mt19937_64 rng(32);
    std::uniform_real_distribution<double> d(0.5, 60), h(1.31, 40);
    const int species[] = {1, 2, 3, 4, 8, 0, -7};
    for (int k = 0; k < 700; ++k)
        out.push_back({species[k % 7], d(rng), h(rng), k % 3 == 0 ? 0.1 : k % 3 == 1 ? 0.37 : 1.0});
    const double inf = std::numeric_limits<double>::infinity();
    // barely a stem, huge and tiny numbers, a step longer than the tree
    for (Tree t : {Tree{1, 1e-300, 1.3000001, 0.1}, Tree{2, 5e300, 30, 1.0}, Tree{1, 20, 1.30000000001, 0.1},
                   Tree{3, 20, 18, 25.0}, Tree{8, inf, 20, 1.0}, Tree{1, 20, 18, 1e-3}})
        out.push_back(t);
    return out;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(BuckingFromStump, ProfileIsComputeTreestemFromTheStump)
{
    for (const Tree &t : trees()) {
        SCOPED_TRACE(::testing::Message() << std::setprecision(17) << t.species << " " << t.dbh << " "
                                          << t.height << " " << t.step);
        const int n = static_cast<int>(std::ceil(t.height / t.step)) + 1;
        std::vector<double> stump(3), sections(static_cast<std::size_t>(n) * 3), fast((n + 1) * 3);
        stemcut::compute_treestem({reinterpret_cast<char *>(stump.data()), 3 * sizeof(double), sizeof(double)},
                                  t.species, 1, t.dbh, t.height, 0.0);
        const double total = stemcut::compute_treestem(
            {reinterpret_cast<char *>(sections.data()), 3 * sizeof(double), sizeof(double)}, t.species, n, t.dbh,
            t.height, t.step);
        const double got = stemcut::profile_from_stump(fast.data(), t.species, n, t.dbh, t.height, t.step);
        ASSERT_TRUE(same_bits(got, total)) << got << " " << total;
        for (int c = 0; c < 3; ++c) ASSERT_TRUE(same_bits(fast[c], stump[c])) << "stump column " << c;
        for (int i = 0; i < 3 * n; ++i) ASSERT_TRUE(same_bits(fast[3 + i], sections[i])) << "value " << i;
    }
}

// Stems of fine steps: points densely over the whole height, where each
// term of each curve in turn stops counting in the sum near the top.
TEST(BuckingFromStump, ProfileNearTheTopIsComputeTreestem)
{
    for (const Tree &t : {Tree{1, 23.0, 21.0, 1e-4}, Tree{2, 31.7, 27.3, 1.3e-4}, Tree{3, 17.2, 16.1, 0.7e-4},
                          Tree{1, 1e-200, 1.5, 1e-5}, Tree{3, 40, 30, 0.01}}) {
        SCOPED_TRACE(::testing::Message() << t.species << " " << t.dbh << " " << t.height << " " << t.step);
        const int n = static_cast<int>(std::ceil(t.height / t.step)) + 1;
        std::vector<double> sections(static_cast<std::size_t>(n) * 3), fast((n + 1) * 3);
        stemcut::compute_treestem({reinterpret_cast<char *>(sections.data()), 3 * sizeof(double), sizeof(double)},
                                  t.species, n, t.dbh, t.height, t.step);
        stemcut::profile_from_stump(fast.data(), t.species, n, t.dbh, t.height, t.step);
        int differ = 0, first = -1;
        for (int i = 0; i < 3 * n; ++i)
            if (!same_bits(fast[3 + i], sections[i]) && differ++ == 0) first = i;
        EXPECT_EQ(differ, 0) << "first at row " << first / 3 << " column " << first % 3;
    }
}

TEST(BuckingFromStump, EngineIsBuckingAlgorithmOnTheStemFromTheStump)
{
    // sawlogs of 3.7 .. 6.1 m, a price matrix cell, pulpwood of 3 .. 5.1 m
    std::vector<double> table;
    double id = 1;
    for (int dm = 37; dm <= 61; dm += 3) table.insert(table.end(), {id++, 15.0, dm / 10.0, 70.0});
    table.insert(table.end(), {id++, 24.0, 4.9, 85.0});
    for (int dm = 30; dm <= 51; dm += 3) table.insert(table.end(), {id++, 6.0, dm / 10.0, 22.0});
    const int types = static_cast<int>(table.size() / GCB_LOG_TYPE_COLUMNS);
    for (double step : {0.1, 1.0}) {
        std::vector<double> sp, dbh, h;
        for (const Tree &t : trees())
            if (t.dbh < 1e300 && t.height < 100) {
                sp.push_back(t.species);
                dbh.push_back(t.dbh);
                h.push_back(t.height);
            }
        const int64_t n = static_cast<int64_t>(sp.size());
        const int width = GCB_ASSORTMENT_COLUMNS(types);
        std::vector<double> values(static_cast<std::size_t>(n) * width);
        std::vector<int> status(n);
        ASSERT_EQ(gcb_assortments(n, {sp.data(), 8}, {dbh.data(), 8}, {h.data(), 8}, {nullptr, 0}, table.data(),
                                  types, step, 3, nullptr, values.data(), status.data()),
                  GCB_OK);
        std::vector<double> module = table;
        for (int j = 0; j < types; ++j) module[j * 4 + stemcut::kLogPrice] *= 1e-4;
        for (int64_t i = 0; i < n; ++i) {
            SCOPED_TRACE(::testing::Message() << std::setprecision(17) << sp[i] << " " << dbh[i] << " " << h[i]);
            const int points = static_cast<int>(std::ceil(h[i] / step)) + 2;
            std::vector<double> stem(points * 3), volume(points, 0.0), value(points, 0.0), log(points, NAN);
            std::vector<int32_t> start(points, -1);
            const double total =
                stemcut::profile_from_stump(stem.data(), static_cast<int>(sp[i]), points - 1, dbh[i], h[i], step);
            stemcut::bucking_algorithm(points, types, step, {reinterpret_cast<char *>(stem.data()), 24, 8},
                                       {reinterpret_cast<char *>(module.data()), 32, 8},
                                       {reinterpret_cast<char *>(volume.data()), 8},
                                       {reinterpret_cast<char *>(value.data()), 8},
                                       {reinterpret_cast<char *>(log.data()), 8},
                                       {reinterpret_cast<char *>(start.data()), 4});
            int end = 0;
            for (int p = 1; p < points && !std::isnan(value[end]); ++p)
                if (std::isnan(value[p]) || value[p] > value[end]) end = p;
            const double *row = &values[i * width];
            ASSERT_EQ(status[i], GCB_ITEM_OK);
            EXPECT_TRUE(same_bits(row[GCB_ASSORT_STEM_VOLUME], total * 1e-4));
            EXPECT_TRUE(same_bits(row[GCB_ASSORT_VALUE], value[end]));
            EXPECT_TRUE(same_bits(row[GCB_ASSORT_LOG_VOLUME], volume[end] * 1e-4));
            std::vector<double> by_type(2 * types, 0.0);
            std::vector<int> chain;
            for (int p = end; value[end] > 0;) {
                const int s = start[p];
                if (s < 0 || s > p) break;
                chain.push_back(p);
                if (s == p) break;
                p = s;
            }
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                const int p = *it, s = start[p], j = static_cast<int>(log[p]) - 1;
                by_type[j] = by_type[j] + (volume[p] - (s != p ? volume[s] : 0.0)) * 1e-4;
                by_type[types + j] = by_type[types + j] + (value[p] - (s != p ? value[s] : 0.0));
            }
            for (int j = 0; j < 2 * types; ++j)
                EXPECT_TRUE(same_bits(row[GCB_ASSORT_TYPES + j], by_type[j] * 1.0)) << "column " << j;
        }
    }
}

}  // namespace
