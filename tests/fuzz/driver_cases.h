// The cases of the thread driver and the bounded-work benchmark: the worked
// examples of the seed corpus (tests/fuzz/corpus/models, in the fuzz
// driver's input form) and each of them with one input at a time set to a
// hostile value.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "model_table.h"

struct DriverCase {
    const ModelEntry *model;
    std::vector<double> in;
    double multiplier;
};

inline constexpr double kCaseNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kCaseInf = std::numeric_limits<double>::infinity();
inline const std::vector<double> kHostileValues = {kCaseNaN, kCaseInf, -kCaseInf, 0.0, -1.0, 0.5,
                                                   1e308, -1e308, 5e-324, 1e9};

// The seeds, each row bound held at `max_bound`.
inline std::vector<DriverCase> seed_cases(const std::string &dir, double max_bound)
{
    std::vector<DriverCase> cases;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return cases;
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        std::ifstream f(dir + "/" + name, std::ios::binary);
        const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), {});
        FuzzReader r(bytes.data(), bytes.size());
        DriverCase c;
        c.model = &kModels[r.u16() % kModelCount];
        for (int i = 0; i < c.model->n_inputs; ++i) c.in.push_back(r.value());
        c.multiplier = r.value();
        if (c.model->bound >= 0 && c.in[c.model->bound] > max_bound) c.in[c.model->bound] = max_bound;
        cases.push_back(c);
    }
    return cases;
}

// The seeds and, for each, every input in turn set to each hostile value
// (`bound_values` for the input that bounds the rows).
inline std::vector<DriverCase> with_hostile_values(const std::vector<DriverCase> &seeds,
                                                   const std::vector<double> &bound_values)
{
    std::vector<DriverCase> cases = seeds;
    for (const DriverCase &s : seeds) {
        for (int i = 0; i < s.model->n_inputs; ++i) {
            for (double v : i == s.model->bound ? bound_values : kHostileValues) {
                DriverCase c = s;
                c.in[i] = v;
                cases.push_back(c);
            }
        }
    }
    return cases;
}
