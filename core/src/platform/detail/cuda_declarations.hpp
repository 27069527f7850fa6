#pragma once
// CUDA driver and NVDEC (CUVID) declarations from the packaged ffnvcodec headers (types and
// entry-point signatures only; loading is ours), plus what those headers lack.
#include <ffnvcodec/dynlink_cuda.h>
#include <ffnvcodec/dynlink_cuviddec.h>
#include <ffnvcodec/dynlink_nvcuvid.h>

typedef CUresult CUDAAPI tcuDriverGetVersion(int* driverVersion);
