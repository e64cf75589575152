// power_of_ten: 10^n as a double, from a table of correctly rounded powers.
#include <float.h>
#include <stdint.h>

#include "portrt/decimal.h"

namespace {

constexpr int32_t TABLE_SIZE = 160;

// Entry k is the double nearest to 10^k: the compiler rounds each decimal
// literal correctly, which no chain of products would.
constexpr double POWERS_OF_TEN[TABLE_SIZE] = {
    1e0,   1e1,   1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,
    1e13,  1e14,  1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22,  1e23,  1e24,  1e25,
    1e26,  1e27,  1e28,  1e29,  1e30,  1e31,  1e32,  1e33,  1e34,  1e35,  1e36,  1e37,  1e38,
    1e39,  1e40,  1e41,  1e42,  1e43,  1e44,  1e45,  1e46,  1e47,  1e48,  1e49,  1e50,  1e51,
    1e52,  1e53,  1e54,  1e55,  1e56,  1e57,  1e58,  1e59,  1e60,  1e61,  1e62,  1e63,  1e64,
    1e65,  1e66,  1e67,  1e68,  1e69,  1e70,  1e71,  1e72,  1e73,  1e74,  1e75,  1e76,  1e77,
    1e78,  1e79,  1e80,  1e81,  1e82,  1e83,  1e84,  1e85,  1e86,  1e87,  1e88,  1e89,  1e90,
    1e91,  1e92,  1e93,  1e94,  1e95,  1e96,  1e97,  1e98,  1e99,  1e100, 1e101, 1e102, 1e103,
    1e104, 1e105, 1e106, 1e107, 1e108, 1e109, 1e110, 1e111, 1e112, 1e113, 1e114, 1e115, 1e116,
    1e117, 1e118, 1e119, 1e120, 1e121, 1e122, 1e123, 1e124, 1e125, 1e126, 1e127, 1e128, 1e129,
    1e130, 1e131, 1e132, 1e133, 1e134, 1e135, 1e136, 1e137, 1e138, 1e139, 1e140, 1e141, 1e142,
    1e143, 1e144, 1e145, 1e146, 1e147, 1e148, 1e149, 1e150, 1e151, 1e152, 1e153, 1e154, 1e155,
    1e156, 1e157, 1e158, 1e159,
};
static_assert(sizeof POWERS_OF_TEN / sizeof POWERS_OF_TEN[0] == TABLE_SIZE);

// Beyond the table the power is built from factors of 1e159; past 1e308 the
// product overflows to infinity (and its reciprocal to 0), as it must.  Once
// it is infinite no factor changes it (they all exceed 1), so the building
// stops there: at most two factors for any n, where INT32_MIN took 13.5
// million.
constexpr double LARGEST_ENTRY = 1e159;
constexpr int32_t LARGEST_ENTRY_EXPONENT = TABLE_SIZE - 1;
constexpr double LARGEST_DOUBLE = 1.7976931348623157e308;

// x as a double.  The x87 unit of 32-bit x86 (FLT_EVAL_METHOD 2) keeps a
// product or quotient wider, and unrounded, in its register until it is
// stored; everywhere else x is a double already.
double rounded(double x)
{
    if constexpr (FLT_EVAL_METHOD == 0) {
        return x;
    } else {
        volatile double stored = x;
        return stored;
    }
}

}  // namespace

extern "C" double power_of_ten(int32_t n)
{
    // |n| as unsigned, so that INT32_MIN has a magnitude too.
    uint32_t m = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    double p;
    if (m < TABLE_SIZE) {
        p = POWERS_OF_TEN[m];
    } else {
        p = LARGEST_ENTRY;
        m -= LARGEST_ENTRY_EXPONENT;
        while (m >= TABLE_SIZE && p <= LARGEST_DOUBLE) {
            p = rounded(p * LARGEST_ENTRY);
            m -= LARGEST_ENTRY_EXPONENT;
        }
        if (p <= LARGEST_DOUBLE)
            p = rounded(p * POWERS_OF_TEN[m]);
    }
    return n < 0 ? rounded(1.0 / p) : p;
}
