// The `vector` extension's inner product on each vector unit this machine has: every variant gives
// the baseline's result bit for bit, on random vectors and on the ones that try a sum's order and
// rounding (zeros, denormals, magnitudes that leave float's range, dimensions that are no multiple
// of the sixteen partial sums); and the server's <#>, whichever variant it chose when it loaded
// the library, gives the same.
#include <gtest/gtest.h>

#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/env/env.h"
#include "tests/extensions/vector_text.h"
#include "tests/storage/storage_test_helpers.h"

extern "C" {
#include "extensions/vector/src/inner_product.h"
}

namespace irvo {
namespace {

struct Pair {
    std::string name;
    std::vector<float> a, b;
};

// The vectors: random ones of assorted magnitudes, then adversarial ones, in dimensions around
// the multiples of sixteen and up to the type's largest.
std::vector<Pair> pairs() {
    std::mt19937 random(62);
    std::uniform_real_distribution<float> unit(-1.0F, 1.0F);
    std::uniform_int_distribution<int> exponent(-30, 30);
    const auto filled = [](std::size_t dim, auto element) {
        std::vector<float> values(dim);
        for (float& value : values) value = element();
        return values;
    };
    const float denormal = std::numeric_limits<float>::denorm_min();
    const float big = 1e30F;  // products leave float's range: the sum is taken in double
    std::vector<Pair> all;
    for (const std::size_t dim : {1, 2, 15, 16, 17, 31, 33, 1535, 1536, 1537, 16000}) {
        const std::string d = " dim " + std::to_string(dim);
        const auto any = [&] { return unit(random) * std::pow(10.0F, static_cast<float>(exponent(random)) / 3); };
        for (int round = 0; round < 20; ++round) {
            all.push_back({"random" + d, filled(dim, any), filled(dim, any)});
        }
        all.push_back({"zeros" + d, filled(dim, [] { return 0.0F; }), filled(dim, any)});
        all.push_back({"negative zeros" + d, filled(dim, [] { return -0.0F; }), filled(dim, [] { return 0.0F; })});
        all.push_back({"denormals" + d, filled(dim, [&] { return denormal * static_cast<float>(1 + random() % 1000); }),
                       filled(dim, [&] { return unit(random) * 1e30F; })});
        all.push_back({"denormal products" + d, filled(dim, [&] { return unit(random) * 1e-20F; }),
                       filled(dim, [&] { return unit(random) * 1e-20F; })});
        all.push_back({"large" + d, filled(dim, [&] { return unit(random) * big; }),
                       filled(dim, [&] { return unit(random) * big; })});
        all.push_back({"largest floats" + d, filled(dim, [] { return FLT_MAX; }), filled(dim, [] { return FLT_MAX; })});
        all.push_back({"large, cancelling" + d,
                       filled(dim, [&, i = 0]() mutable { return (i++ % 2 ? -1 : 1) * 3e19F; }),
                       filled(dim, [] { return 3e19F; })});
        all.push_back({"mixed scales" + d,
                       filled(dim, [&, i = 0]() mutable { return (i++ % 17 == 0 ? 1e18F : 1e-12F) * unit(random); }),
                       filled(dim, any)});
    }
    return all;
}

bool same_bits(double x, double y) {
    return std::memcmp(&x, &y, sizeof x) == 0;
}

const VectorInnerProductVariant& baseline() {
    std::size_t count = 0;
    return vector_inner_product_variants(&count)[0];
}

TEST(VectorUnits, EveryVariantThisMachineRunsGivesTheBaselinesResultBitForBit) {
    std::size_t count = 0;
    const VectorInnerProductVariant* variants = vector_inner_product_variants(&count);
    const std::vector<Pair> cases = pairs();
    int compared = 0;
    for (std::size_t v = 1; v < count; ++v) {
        if (!vector_inner_product_runs_here(&variants[v])) {
            std::cout << "  " << variants[v].unit << ": not on this machine\n";
            continue;
        }
        ++compared;
        for (const Pair& pair : cases) {
            const double expected = baseline().function(pair.a.data(), pair.b.data(), pair.a.size());
            const double got = variants[v].function(pair.a.data(), pair.b.data(), pair.a.size());
            ASSERT_TRUE(same_bits(got, expected))
                << variants[v].unit << ", " << pair.name << ": " << std::hexfloat << got << " against " << expected;
        }
    }
    std::cout << "  compared " << compared << " variant(s) with the baseline (" << baseline().unit << ")\n";
    // The inner product through the chosen variant, as the library calls it.
    vector_inner_product_choose();
    for (const Pair& pair : cases) {
        ASSERT_TRUE(same_bits(vector_inner_product(pair.a.data(), pair.b.data(), pair.a.size()),
                              baseline().function(pair.a.data(), pair.b.data(), pair.a.size())))
            << pair.name;
    }
}

TEST(VectorUnits, TheServersInnerProductIsTheBaselinesBitForBit) {
    if (!env_value("IRVO_DB_PORT")) GTEST_SKIP() << "IRVO_DB_PORT is not set";
    storage::test::use_pack("general");
    test::TestDatabase database;
    storage::DbScope scope = storage::db();
    scope.exec("SET LOCAL extra_float_digits = 3");
    for (const Pair& pair : pairs()) {
        if (pair.a.size() > 1537) continue;  // kept short: the text of 16,000 elements says nothing more here
        const double sum = baseline().function(pair.a.data(), pair.b.data(), pair.a.size());
        const pqxx::result row =
            scope.exec("SELECT ($1::vector <#> $2::vector)::text", irvo::test::exact_vector_text(pair.a), irvo::test::exact_vector_text(pair.b));
        const std::string text = row[0][0].as<std::string>();
        // The server sends "-Infinity" and "NaN" for what no double number text says.
        const double got = text == "Infinity"    ? std::numeric_limits<double>::infinity()
                           : text == "-Infinity" ? -std::numeric_limits<double>::infinity()
                           : text == "NaN"       ? std::numeric_limits<double>::quiet_NaN()
                                                 : std::strtod(text.c_str(), nullptr);
        if (std::isnan(sum)) {
            EXPECT_TRUE(std::isnan(got)) << pair.name << ": " << text;
        } else {
            EXPECT_TRUE(same_bits(got, 0.0 - sum)) << pair.name << ": " << text << " against " << std::hexfloat
                                                  << 0.0 - sum;
        }
    }
}

}  // namespace
}  // namespace irvo
