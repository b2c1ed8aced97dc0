/*
 * OXAK7: driver for an S5 135-U PLC through its programming port.
 *
 * Host-facing interface. A host loads the library, looks up OxaMain (by name,
 * or on Windows by ordinal 1) and calls it with one OxaRequest per operation.
 * The driver logs through the host's err(), which KORVEX.DLL (Windows) or
 * libkorvex.so (Linux) exports.
 *
 * All records are plain C. On 32-bit Windows every field is 4 bytes wide
 * except where a width is written out, so the records have the sizes that
 * existing hosts allocate (OxaRequest 20 bytes, GateTransfer 44 bytes, ...).
 */
#ifndef OXAK7_OXAK7_H
#define OXAK7_OXAK7_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define OXA_CALL __stdcall
#else
#define OXA_CALL
#endif

/* Command codes: the index into the driver's command table. */
enum OxaCommand {
    OXA_COLD_START = 1,
    OXA_WARM_START = 2,
    OXA_SINGLE_ADDRESS_PARSER = 3,
    OXA_BLOCK_ADDRESS_PARSER = 4,
    OXA_SINGLE_READ = 5,
    OXA_BLOCK_READ = 6,
    OXA_SINGLE_WRITE = 7,
    OXA_BLOCK_WRITE = 10,
    OXA_END_OXA = 11,
    OXA_CLOSE_COM = 12,
    OXA_REOPEN_COM = 13,
    OXA_GET_OXA_INFO = 14,
    OXA_CHANGE_OXA_PARAMS = 15,
    OXA_COMMAND_SLOTS = 17
};

/* Result codes of every command. */
enum OxaResult {
    OXA_DONE = 0,     /* done; also every answer after EndOxa */
    OXA_NOT_DONE = 1, /* not supported, address refused, port not open, ColdStart could not open */
    OXA_FAILED = 2    /* no such command, all attempts failed, close/reopen/reconfigure failed */
};

/* The record the host passes to OxaMain. The driver never writes it. */
typedef struct OxaRequest {
    void* workspace;  /* the station's workspace, OXA_WORKSPACE_SIZE bytes */
    uint32_t command; /* OxaCommand */
    uint32_t station; /* names the station's initialization file */
    int32_t host;     /* the host's own; untouched */
    void* params;     /* the command's parameter record */
} OxaRequest;

/* Line settings in the Windows codes: stop bits 0 = 1, 1 = 1.5, 2 = 2;
 * parity 0 none, 1 odd, 2 even, 3 mark, 4 space. */
typedef struct LineSettings {
    uint16_t baudRate;
    uint16_t dataBits;
    uint16_t stopBits;
    uint16_t parity;
} LineSettings;

#define OXA_PORT_NAME_SIZE 12 /* at most 11 characters and the NUL */

/* ColdStart's parameters. */
typedef struct StartParams {
    char portName[OXA_PORT_NAME_SIZE];
    int32_t openFlag;    /* 0: lay out the workspace only; else open the port too */
    int32_t readTimeout; /* units of 10 ms */
    LineSettings line;
} StartParams;

/* ChangeOxaParams' parameters. */
typedef struct ChangeParams {
    char portName[OXA_PORT_NAME_SIZE]; /* always taken over */
    int32_t readTimeout;               /* 0 or -1 keep the current value */
    LineSettings line;                 /* a baud rate of 0 keeps the current settings */
} ChangeParams;

/* GetOxaInfo's answer, filled by the driver. */
typedef struct DriverInfo {
    int32_t firstFixed;         /* 70 */
    const char* controllerName; /* "Siemens S5 135-U " */
    const char* banner;         /* 226 bytes of code page 437 text */
    int32_t workspaceSize;      /* OXA_WORKSPACE_SIZE */
    int32_t secondFixed;        /* 4 */
    uint16_t defaultBaudRate;   /* 9600 */
    uint16_t defaultDataBits;   /* 8 */
    uint16_t defaultParity;     /* 2: even parity (the Windows parity code) */
    uint16_t defaultStopBits;   /* 0: one stop bit (the Windows stop-bits code) */
    int32_t thirdFixed;         /* 1 */
} DriverInfo;

#define OXA_WORKSPACE_SIZE 596

/* Address check of a gate (commands 3 and 4). */
typedef struct GateAddress {
    const char* text;    /* in: DDDWWWBB, at most 11 characters */
    int32_t host;        /* the host's own; untouched */
    int32_t gateType;    /* in: read by SingleAddressParser */
    int32_t blockSize;   /* in: read by BlockAddressParser */
    int32_t dbNumber;    /* out: 0..255 */
    int32_t fixed48;     /* out: 48 */
    int32_t wordAddress; /* out: 0..254 */
    int32_t bitNumber;   /* out: 0..15, or -1 for the whole word */
    int32_t fixed16;     /* out: 16 */
} GateAddress;

/* Read and write of a gate (commands 5, 6 and 7). */
typedef struct GateTransfer {
    int32_t host1;
    int32_t host2;
    int32_t dbNumber;
    int32_t host4;
    int32_t wordAddress;
    int32_t bitNumber; /* -1 whole word, 0..15 one bit */
    int32_t host7;
    int32_t host8;
    int32_t wordCount; /* block read: words to read; a single read sets it to 1 */
    int32_t host10;
    uint16_t* values; /* single operations use values[1]; a block read fills values[0..] */
} GateTransfer;

/* The driver's one export (ordinal 1 on Windows). */
int32_t OXA_CALL OxaMain(OxaRequest* request);

#ifdef __cplusplus
}
#endif

#endif /* OXAK7_OXAK7_H */
