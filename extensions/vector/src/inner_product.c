/*
 * inner_product.c
 *	  The inner product, built once per vector unit from one body.
 *
 * Built with -ffp-contract=off: a fused multiply-add rounds once where the
 * body rounds the product and the sum apart, and would change the results.
 */
#include "inner_product.h"

#include <math.h>

/*
 * Number of independent float partial sums of the inner product. Each one
 * adds every INNER_PRODUCT_LANES-th product, so the compiler can keep them in
 * vector registers (four of four floats with SSE2, two of eight with AVX, one
 * of sixteen with AVX-512) without changing the order of any single sum.
 */
#define INNER_PRODUCT_LANES 16

/*
 * The inner product of two arrays of dim floats. Products and partial sums
 * are float, the partial sums and the few remaining products are added in
 * double; a product or partial sum beyond float's range makes the sum
 * infinite or NaN, and the whole sum is then taken in double, which holds
 * every product of two elements. Indexes are size_t: with signed ones under
 * -fwrapv the compiler cannot prove the accesses contiguous and does not
 * vectorise. Inlined into each variant, which the compiler vectorises for
 * that variant's unit.
 */
static inline __attribute__((always_inline)) double
inner_product_body(const float *a, const float *b, size_t dim)
{
	float		lanes[INNER_PRODUCT_LANES] = {0};
	size_t		whole = dim - dim % INNER_PRODUCT_LANES;
	double		sum = 0.0;

	for (size_t i = 0; i < whole; i += INNER_PRODUCT_LANES)
		for (size_t j = 0; j < INNER_PRODUCT_LANES; j++)
			lanes[j] += a[i + j] * b[i + j];

	for (size_t j = 0; j < INNER_PRODUCT_LANES; j++)
		sum += lanes[j];

	if (isinf(sum) || isnan(sum))
	{
		sum = 0.0;
		for (size_t i = 0; i < dim; i++)
			sum += (double) a[i] * (double) b[i];
		return sum;
	}

	for (size_t i = whole; i < dim; i++)
		sum += (double) a[i] * (double) b[i];
	return sum;
}

static double
inner_product_baseline(const float *a, const float *b, size_t dim)
{
	return inner_product_body(a, b, dim);
}

#if defined(__x86_64__)

__attribute__((target("avx"))) static double
inner_product_avx(const float *a, const float *b, size_t dim)
{
	return inner_product_body(a, b, dim);
}

__attribute__((target("avx512f"))) static double
inner_product_avx512f(const float *a, const float *b, size_t dim)
{
	return inner_product_body(a, b, dim);
}

static const VectorInnerProductVariant variants[] = {
	{"sse2", inner_product_baseline},
	{"avx", inner_product_avx},
	{"avx512f", inner_product_avx512f},
};

int
vector_inner_product_runs_here(const VectorInnerProductVariant *variant)
{
	__builtin_cpu_init();
	if (variant->function == inner_product_avx)
		return __builtin_cpu_supports("avx");
	if (variant->function == inner_product_avx512f)
		return __builtin_cpu_supports("avx512f");
	return 1;
}

#else

static const VectorInnerProductVariant variants[] = {
	{"baseline", inner_product_baseline},
};

int
vector_inner_product_runs_here(const VectorInnerProductVariant *variant)
{
	(void) variant;
	return 1;
}

#endif

static vector_inner_product_fn chosen = inner_product_baseline;

const VectorInnerProductVariant *
vector_inner_product_variants(size_t *count)
{
	*count = sizeof(variants) / sizeof(variants[0]);
	return variants;
}

const VectorInnerProductVariant *
vector_inner_product_widest(void)
{
	const VectorInnerProductVariant *widest = &variants[0];

	for (size_t i = 1; i < sizeof(variants) / sizeof(variants[0]); i++)
		if (vector_inner_product_runs_here(&variants[i]))
			widest = &variants[i];
	return widest;
}

double
vector_inner_product(const float *a, const float *b, size_t dim)
{
	return chosen(a, b, dim);
}

void
vector_inner_product_choose(void)
{
	chosen = vector_inner_product_widest()->function;
}
