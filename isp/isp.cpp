// The program-wide record and the signature that opens every header.
#include "isp.h"

#include <cstring>

struct isp_info_record isp_info;
const char file_header_signature[17] = "Vantor_ISP_image";

void stamp_isp_info(void)
{
    memset(&isp_info, 0, sizeof isp_info);
    strncpy(isp_info.header.signature, file_header_signature,
            sizeof isp_info.header.signature);
}
