/*
 * vector.c
 *	  Module entry and the checks shared by the vector functions.
 */
#include "vector.h"

#include <math.h>

#include "inner_product.h"

PG_MODULE_MAGIC;

void		_PG_init(void);

/* Runs once, when a server process loads the library. */
void
_PG_init(void)
{
	vector_inner_product_choose();
}

Vector *
vector_new(int dim)
{
	/* For 3 dimensions this is 8 bytes of header and 12 of elements, 20 in all. */
	Size		size = VECTOR_SIZE(dim);
	/* Zeroing also sets the unused field, which must stay zero. */
	Vector	   *result = (Vector *) palloc0(size);

	SET_VARSIZE(result, size);
	/* The narrowing loses nothing for a checked dim, as 16000 fits in an int16. */
	result->dim = (int16) dim;
	return result;
}

void
vector_check_dim(int dim)
{
	if (dim < 1)
		ereport(ERROR,
				(errcode(ERRCODE_DATA_EXCEPTION),
				 errmsg("vector must have at least 1 dimension")));
	if (dim > VECTOR_MAX_DIM)
		ereport(ERROR,
				(errcode(ERRCODE_PROGRAM_LIMIT_EXCEEDED),
				 errmsg("vector cannot have more than %d dimensions",
						VECTOR_MAX_DIM)));
}

void
vector_check_typmod_dim(int dim, int32 typmod)
{
	if (typmod != -1 && dim != typmod)
		ereport(ERROR,
				(errcode(ERRCODE_DATA_EXCEPTION),
				 errmsg("vector has %d dimensions, but vector(%d) requires %d",
						dim, typmod, typmod)));
}

void
vector_check_element(float4 value)
{
	if (isnan(value))
		ereport(ERROR,
				(errcode(ERRCODE_DATA_EXCEPTION),
				 errmsg("NaN not allowed in vector")));
	if (isinf(value))
		ereport(ERROR,
				(errcode(ERRCODE_DATA_EXCEPTION),
				 errmsg("infinite value not allowed in vector")));
}

float4
vector_element_from_double(double value)
{
	float4		result;

	/* NaN and infinity survive the cast, so vector_check_element raises its own error and the code
	   below sees finite values. */
	if (!isfinite(value))
		vector_check_element((float4) value);
	result = (float4) value;
	/* A finite 1e39 becomes infinite here, since float4 ends near 3.4e38, while 1e-50 becomes 0
	   and passes. */
	if (isinf(result))
		ereport(ERROR,
				(errcode(ERRCODE_NUMERIC_VALUE_OUT_OF_RANGE),
				 errmsg("value %g is out of range for a vector element", value)));
	return result;
}
