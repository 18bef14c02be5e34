/*
 * vector_cast.c
 *	  Casts into vector: the dimension check of vector(n) and the conversion
 *	  of integer[], real[], double precision[] and numeric[] arrays.
 */
#include "vector.h"

#include "catalog/pg_type.h"
#include "utils/array.h"
#include "utils/builtins.h"
#include "utils/fmgrprotos.h"
#include "utils/lsyscache.h"

PG_FUNCTION_INFO_V1(vector_typmod_cast);
PG_FUNCTION_INFO_V1(array_to_vector);

/*
 * vector(vector, integer, boolean): applies the dimension of vector(n) to a
 * value, so that storing a vector of another dimension fails.
 */
Datum
vector_typmod_cast(PG_FUNCTION_ARGS)
{
	Vector	   *vector = PG_GETARG_VECTOR_P(0);
	int32		typmod = PG_GETARG_INT32(1);

	vector_check_typmod_dim(vector->dim, typmod);
	PG_RETURN_VECTOR_P(vector);
}

static double
element_as_double(Datum element, Oid type)
{
	switch (type)
	{
		case INT4OID:
			return (double) DatumGetInt32(element);
		case FLOAT4OID:
			return (double) DatumGetFloat4(element);
		case FLOAT8OID:
			return DatumGetFloat8(element);
		case NUMERICOID:
			/* NaN and infinity come through as such and are refused by the caller. */
			return DatumGetFloat8(DirectFunctionCall1(numeric_float8, element));
		default:
			ereport(ERROR,
					(errcode(ERRCODE_DATATYPE_MISMATCH),
					 errmsg("cannot cast an array of %s to vector",
							format_type_be(type))));
	}
	return 0.0;					/* not reached */
}

/*
 * array_to_vector(anyarray, integer, boolean): one function for the four
 * element types; the SQL declarations fix which arrays reach it.
 */
Datum
array_to_vector(PG_FUNCTION_ARGS)
{
	ArrayType  *array = PG_GETARG_ARRAYTYPE_P(0);
	int32		typmod = PG_GETARG_INT32(1);
	Oid			element_type = ARR_ELEMTYPE(array);
	int16		typlen;
	bool		typbyval;
	char		typalign;
	Datum	   *elements;
	int			count;
	Vector	   *result;

	if (ARR_NDIM(array) > 1)
		ereport(ERROR,
				(errcode(ERRCODE_ARRAY_SUBSCRIPT_ERROR),
				 errmsg("array must be one-dimensional to cast to vector")));
	if (array_contains_nulls(array))
		ereport(ERROR,
				(errcode(ERRCODE_NULL_VALUE_NOT_ALLOWED),
				 errmsg("array must not contain nulls to cast to vector")));

	get_typlenbyvalalign(element_type, &typlen, &typbyval, &typalign);
	deconstruct_array(array, element_type, typlen, typbyval, typalign,
					  &elements, NULL, &count);
	vector_check_dim(count);
	vector_check_typmod_dim(count, typmod);

	result = vector_new(count);
	for (int i = 0; i < count; i++)
		result->x[i] = vector_element_from_double(element_as_double(elements[i], element_type));

	pfree(elements);
	PG_RETURN_VECTOR_P(result);
}
