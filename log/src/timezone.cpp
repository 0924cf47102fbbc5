// The two time-zone tables: the label the gateway shows and stores, and a zone name, per index.
#include "dravonlog.h"

extern "C" {

const char* const timeZone[52] = {
    "UCT_-11", "UCT_-10", "NAS_-09", "PST_-08", "MST_-07", "MST_-07", "CST_-06", "UCT_-06", "UCT_-05",
    "EST_-05", "AST_-04", "UCT_-04", "UCT_-03", "EBS_-03", "NOR_-02", "EUT_-01", "UCT_000", "GMT_000",
    "MET_001", "MEZ_001", "UCT_001", "EET_002", "SAS_002", "IST_003", "MSK_003", "UCT_004", "UCT_005",
    "UCT_006", "UCT_007", "CST_008", "CCT_008", "SST_008", "AWS_008", "JST_009", "KST_009", "UCT_010",
    "AES_010", "UCT_011", "UCT_012", "NZS_012", "IOT-6",   "CXT-7",   "CCT-6:30", "TFT-5",  "SCT-4",
    "MVT-5",   "MUT-4",   "RET-4",   "EAT-3",   "EAT-3",   "EAT-3",   "IST-5:30",
};

const char* const GMT_idx[52] = {
    "GMT+11",          "GMT+10",          "GMT+9",          "GMT+8",           "GMT+7",        "GMT+7",
    "GMT+6",           "GMT+6",           "GMT+5",          "GMT+5",           "GMT+4",        "GMT+4",
    "GMT+3",           "GMT+3",           "GMT+2",          "GMT+1",           "GMT+0",        "GMT-0",
    "GMT-1",           "GMT-1",           "GMT-1",          "GMT-2",           "GMT-2",        "GMT-3",
    "GMT-3",           "GMT-4",           "GMT-5",          "GMT-6",           "GMT-7",        "GMT-8",
    "GMT-8",           "GMT-8",           "GMT-8",          "GMT-9",           "GMT-9",        "GMT-10",
    "GMT-10",          "GMT-11",          "GMT-12",         "GMT-12",          "India/Chagos", "India/Christmas",
    "India/Cocos",     "India/Kerguelen", "India/Mahe",     "India/Maldives",  "India/Mauritius",
    "India/Reunion",   "India/Comoro",    "India/Comoro",   "India/Comoro",    "India/Kolkata",
};

const char* sdk_tz_get(uint32_t index) { return index < 52 ? timeZone[index] : ""; }
const char* sdk_gmt_get(uint32_t index) { return index < 52 ? GMT_idx[index] : ""; }
int sdk_tz_count(void) { return 52; }
int sdk_gmt_count(void) { return 52; }

}  // extern "C"
