/*
 * vector_ops.c
 *	  Operators on vectors.
 */
#include "vector.h"

#include <math.h>

PG_FUNCTION_INFO_V1(vector_negative_inner_product);

/*
 * Number of independent float partial sums of the inner product. Each one
 * adds every INNER_PRODUCT_LANES-th product, so the compiler can keep them in
 * SIMD registers (four registers of four floats with SSE2) without changing
 * the order of any single sum.
 */
#define INNER_PRODUCT_LANES 16

/* The inner product summed in double, for values whose products exceed float. */
static double
inner_product_double(const float4 *a, const float4 *b, size_t dim)
{
	double		sum = 0.0;

	for (size_t i = 0; i < dim; i++)
		sum += (double) a[i] * (double) b[i];
	return sum;
}

/*
 * The inner product of two arrays of dim floats. Products and partial sums
 * are float, the partial sums and the few remaining products are added in
 * double. Indexes are size_t: with signed ones under -fwrapv the compiler
 * cannot prove the accesses contiguous and does not vectorise.
 */
static double
inner_product(const float4 *a, const float4 *b, size_t dim)
{
	float4		lanes[INNER_PRODUCT_LANES] = {0};
	size_t		whole = dim - dim % INNER_PRODUCT_LANES;
	double		sum = 0.0;

	for (size_t i = 0; i < whole; i += INNER_PRODUCT_LANES)
		for (size_t j = 0; j < INNER_PRODUCT_LANES; j++)
			lanes[j] += a[i + j] * b[i + j];

	for (size_t j = 0; j < INNER_PRODUCT_LANES; j++)
		sum += lanes[j];

	/*
	 * A product or partial sum beyond float's range makes the sum infinite
	 * or NaN; double holds every product of two elements.
	 */
	if (isinf(sum) || isnan(sum))
		return inner_product_double(a, b, dim);

	for (size_t i = whole; i < dim; i++)
		sum += (double) a[i] * (double) b[i];
	return sum;
}

/*
 * a <#> b: minus the inner product, so that ordering by it ascending puts
 * the largest inner product first.
 */
Datum
vector_negative_inner_product(PG_FUNCTION_ARGS)
{
	Vector	   *a = PG_GETARG_VECTOR_P(0);
	Vector	   *b = PG_GETARG_VECTOR_P(1);
	double		sum;

	if (a->dim != b->dim)
		ereport(ERROR,
				(errcode(ERRCODE_DATA_EXCEPTION),
				 errmsg("cannot combine vectors of different dimensions %d and %d",
						a->dim, b->dim)));

	sum = inner_product(a->x, b->x, (size_t) a->dim);

	PG_FREE_IF_COPY(a, 0);
	PG_FREE_IF_COPY(b, 1);

	/* 0.0 - sum rather than -sum: a zero product gives 0, not -0. */
	PG_RETURN_FLOAT8(0.0 - sum);
}
