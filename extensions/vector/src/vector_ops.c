/*
 * vector_ops.c
 *	  Operators on vectors.
 */
#include "vector.h"

#include "inner_product.h"

PG_FUNCTION_INFO_V1(vector_negative_inner_product);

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

	sum = vector_inner_product(a->x, b->x, (size_t) a->dim);

	PG_FREE_IF_COPY(a, 0);
	PG_FREE_IF_COPY(b, 1);

	/* 0.0 - sum rather than -sum: a zero product gives 0, not -0. */
	PG_RETURN_FLOAT8(0.0 - sum);
}
