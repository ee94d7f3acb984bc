// The images and resource files carried in the program: one list read by
// the catalogue, by the image generator and by the embedding step, so that
// their order and names agree. Lengths are those of the current image set.
#pragma once

// X(name, role, mcu, length)
#define QUILLON_PROGRAM_IMAGES(X)                                  \
  X(fp_H8S2145_C2, roleFlashProgrammer, mcuH8S2145, 6144)          \
  X(fp_H8S2145_C3, roleFlashProgrammer, mcuH8S2145, 6144)          \
  X(lsp_H8S2145_C2, roleStringsProgrammer, mcuH8S2145, 4768)       \
  X(lsp_H8S2145_C3, roleStringsProgrammer, mcuH8S2145, 4768)       \
  X(fp_RD5_LPC2478_C3, roleFlashProgrammer, mcuLPC2478, 34322)     \
  X(fp_RD5_LPC2478_C4, roleFlashProgrammer, mcuLPC2478, 34322)     \
  X(fp_RD5_LPC2478_LARGE_C3, roleLargeFlashProgrammer, mcuLPC2478, 32810) \
  X(fp_RD5_LPC2478_LARGE_C4, roleLargeFlashProgrammer, mcuLPC2478, 32810) \
  X(fp_RD5_LPC4357_C3, roleFlashProgrammer, mcuLPC4357, 33212)     \
  X(fp_RD5_LPC4357_C4, roleFlashProgrammer, mcuLPC4357, 33212)     \
  X(fp_RD5_LPC4357_LARGE_C3, roleLargeFlashProgrammer, mcuLPC4357, 31748) \
  X(fp_RD5_LPC4357_LARGE_C4, roleLargeFlashProgrammer, mcuLPC4357, 31748) \
  X(fp_RD6_LPC4337_C3, roleFlashProgrammer, mcuLPC4337, 40050)     \
  X(fp_RD6_LPC4337_C4, roleFlashProgrammer, mcuLPC4337, 40050)     \
  X(fp_RD6_LPC4337_LARGE_C3, roleLargeFlashProgrammer, mcuLPC4337, 38286) \
  X(fp_RD6_LPC4337_LARGE_C4, roleLargeFlashProgrammer, mcuLPC4337, 38286) \
  X(fp_RT5_LPC1768_C3, roleFlashProgrammer, mcuLPC1768, 30028)     \
  X(fp_RT5_LPC1768_C4, roleFlashProgrammer, mcuLPC1768, 30028)     \
  X(fp_RT5_LPC1768_LARGE_C3, roleLargeFlashProgrammer, mcuLPC1768, 28708) \
  X(fp_RT5_LPC1768_LARGE_C4, roleLargeFlashProgrammer, mcuLPC1768, 28708) \
  X(fp_RT5_LPC4078_C3, roleFlashProgrammer, mcuLPC4078, 30354)     \
  X(fp_RT5_LPC4078_C4, roleFlashProgrammer, mcuLPC4078, 30354)     \
  X(fp_RT5_LPC4078_LARGE_C3, roleLargeFlashProgrammer, mcuLPC4078, 29016) \
  X(fp_RT5_LPC4078_LARGE_C4, roleLargeFlashProgrammer, mcuLPC4078, 29016) \
  X(fp_RT7_LPC4337_C3, roleFlashProgrammer, mcuLPC4337, 31292)     \
  X(fp_RT7_LPC4337_C4, roleFlashProgrammer, mcuLPC4337, 31292)     \
  X(fp_RT7_LPC4337_LARGE_C3, roleLargeFlashProgrammer, mcuLPC4337, 29912) \
  X(fp_RT7_LPC4337_LARGE_C4, roleLargeFlashProgrammer, mcuLPC4337, 29912) \
  X(fp_RR5_LPC1768_C3, roleFlashProgrammer, mcuLPC1768, 30314)     \
  X(fp_RR5_LPC1768_C4, roleFlashProgrammer, mcuLPC1768, 30314)     \
  X(fp_RR5_LPC1768_LARGE_C3, roleLargeFlashProgrammer, mcuLPC1768, 28976) \
  X(fp_RR5_LPC1768_LARGE_C4, roleLargeFlashProgrammer, mcuLPC1768, 28976) \
  X(bl_LPC2478, roleBootLoader, mcuLPC2478, 13348)                 \
  X(bl_LPC4078, roleBootLoader, mcuLPC4078, 12324)                 \
  X(bl_RT5_LPC1768, roleBootLoader, mcuLPC1768, 12068)             \
  X(bl_RR5_LPC1768, roleBootLoader, mcuLPC1768, 12324)             \
  X(bl_RD6_LPC4337, roleBootLoader, mcuLPC4337, 14372)             \
  X(bl_RT7_LPC4337, roleBootLoader, mcuLPC4337, 13860)             \
  X(bl_RD5_LPC4357, roleBootLoader, mcuLPC4357, 15396)             \
  X(sw_RD5_LPC2478, roleUnitSoftware, mcuLPC2478, 375072)          \
  X(sw_RD5_LPC4357, roleUnitSoftware, mcuLPC4357, 734760)          \
  X(sw_RD6_LPC4337, roleUnitSoftware, mcuLPC4337, 931000)          \
  X(sw_RT5_LPC1768, roleUnitSoftware, mcuLPC1768, 420676)          \
  X(sw_RT5_LPC4078, roleUnitSoftware, mcuLPC4078, 451676)          \
  X(sw_RT7_LPC4337, roleUnitSoftware, mcuLPC4337, 549284)          \
  X(sw_RR5_LPC1768, roleUnitSoftware, mcuLPC1768, 166282)

// X(set) in the order the catalogue keeps them.
#define QUILLON_RESOURCE_SETS(X) \
  X(lang_RT5)                    \
  X(lang_RT7)                    \
  X(lang_RD5_LPC2478)            \
  X(lang_RD5)                    \
  X(lang_RD6)                    \
  X(image_RD5)                   \
  X(image_RD6)                   \
  X(fonts_RD5)                   \
  X(fonts_RD6)

// X(set, file number, length), each set's files together and in order.
#define QUILLON_RESOURCE_FILES(X) \
  X(lang_RT5, 0x1E0, 29351)       \
  X(lang_RT5, 0x1E1, 20027)       \
  X(lang_RT5, 0x1E2, 21209)       \
  X(lang_RT5, 0x1E3, 21335)       \
  X(lang_RT5, 0x1E5, 16774)       \
  X(lang_RT5, 0x1E6, 4079)        \
  X(lang_RT7, 0x1E0, 28862)       \
  X(lang_RT7, 0x1E1, 20027)       \
  X(lang_RT7, 0x1E2, 21209)       \
  X(lang_RT7, 0x1E3, 21335)       \
  X(lang_RT7, 0x1E5, 16774)       \
  X(lang_RT7, 0x1E6, 4079)        \
  X(lang_RD5_LPC2478, 0x1E0, 12396) \
  X(lang_RD5_LPC2478, 0x1E1, 8562)  \
  X(lang_RD5_LPC2478, 0x1E2, 8335)  \
  X(lang_RD5_LPC2478, 0x1E3, 8985)  \
  X(lang_RD5_LPC2478, 0x1E5, 8901)  \
  X(lang_RD5_LPC2478, 0x1E6, 972)   \
  X(lang_RD5, 0x1E0, 30162)       \
  X(lang_RD5, 0x1E1, 20716)       \
  X(lang_RD5, 0x1E2, 21288)       \
  X(lang_RD5, 0x1E3, 21402)       \
  X(lang_RD5, 0x1E5, 17646)       \
  X(lang_RD5, 0x1E6, 4051)        \
  X(lang_RD6, 0x1E0, 30052)       \
  X(lang_RD6, 0x1E1, 20716)       \
  X(lang_RD6, 0x1E2, 21288)       \
  X(lang_RD6, 0x1E3, 21402)       \
  X(lang_RD6, 0x1E5, 17646)       \
  X(lang_RD6, 0x1E6, 4051)        \
  X(image_RD5, 0x100, 152083)     \
  X(image_RD6, 0x100, 110123)     \
  X(fonts_RD5, 0x1C0, 3583)       \
  X(fonts_RD5, 0x1C1, 104853)     \
  X(fonts_RD5, 0x1C2, 858)        \
  X(fonts_RD5, 0x1C3, 972)        \
  X(fonts_RD5, 0x1C4, 1444)       \
  X(fonts_RD5, 0x1C5, 1446)       \
  X(fonts_RD5, 0x1C6, 1557)       \
  X(fonts_RD5, 0x1C7, 1638)       \
  X(fonts_RD5, 0x1C8, 1690)       \
  X(fonts_RD5, 0x1C9, 1733)       \
  X(fonts_RD5, 0x1CA, 2762)       \
  X(fonts_RD5, 0x1CB, 3648)       \
  X(fonts_RD5, 0x1CC, 4553)       \
  X(fonts_RD5, 0x1CD, 5554)       \
  X(fonts_RD5, 0x1CE, 7316)       \
  X(fonts_RD5, 0x1CF, 10613)      \
  X(fonts_RD6, 0x1C0, 3583)       \
  X(fonts_RD6, 0x1C1, 33643)      \
  X(fonts_RD6, 0x1C2, 94186)      \
  X(fonts_RD6, 0x1C3, 605)        \
  X(fonts_RD6, 0x1C4, 684)        \
  X(fonts_RD6, 0x1C5, 866)        \
  X(fonts_RD6, 0x1C6, 906)        \
  X(fonts_RD6, 0x1C7, 1095)       \
  X(fonts_RD6, 0x1C8, 1448)       \
  X(fonts_RD6, 0x1C9, 1559)       \
  X(fonts_RD6, 0x1CA, 1638)       \
  X(fonts_RD6, 0x1CB, 1690)       \
  X(fonts_RD6, 0x1CC, 2762)       \
  X(fonts_RD6, 0x1CD, 3648)       \
  X(fonts_RD6, 0x1CE, 4553)       \
  X(fonts_RD6, 0x1CF, 5554)       \
  X(fonts_RD6, 0x1D0, 7316)
