/* pelmordrv: driver library for PELMOR-Q8 two-channel 12-bit USB data-acquisition units.
 *
 * Every function that takes a device ID answers a result code (PELMOR_RESULT_*). Outputs are
 * written only when the call succeeds. Call PELMOR_Load once before anything else and
 * PELMOR_Unload once at the end; do not call other functions while either of them runs.
 * Between them any thread may call any function: calls that start, stop or set the trigger of
 * one unit take turns, and calls on different units never wait for each other.
 *
 * The process may exit (exit() or a return from main) while other threads are inside these
 * functions: the recording workers are stopped and the rest is left to the operating system.
 * A child made by fork() after PELMOR_Load inherits a library that is not loaded: every function
 * that takes a device ID answers 2 there until the child calls PELMOR_Load itself, which makes
 * a registration of the child's own. The child's exit and PELMOR_Unload touch nothing of the
 * parent's threads, USB handles or connections, and the parent goes on as before. In such a
 * child, real units plugged in after its PELMOR_Load may go unseen (libusb's hot-plug monitor
 * stays with the parent); units present at its load and simulated units are all seen. */
#ifndef PELMORDRV_H
#define PELMORDRV_H

#include <stdint.h>

#if defined(__GNUC__)
#define PELMOR_API __attribute__((visibility("default")))
#else
#define PELMOR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. Keep in step with library/src/result_code.h. */
#define PELMOR_RESULT_SUCCESS 0
#define PELMOR_RESULT_NOT_LOADED 2 /* PELMOR_Load not called, failed, or PELMOR_Unload ran */
#define PELMOR_RESULT_NO_DEVICE 6  /* no unit registered under the device ID */
#define PELMOR_RESULT_PARAMETER 8  /* device ID outside 0..15 or another argument out of range */
#define PELMOR_RESULT_USB 9        /* transfer failed or timed out, or reply of the wrong length */
#define PELMOR_RESULT_BUSY 11      /* refused: a recording is armed or running */
#define PELMOR_RESULT_NOT_STARTED 13     /* internal: data for a buffer that is not recording */
#define PELMOR_RESULT_MEMORY_OVERFLOW 14 /* internal: the ring filled after the trigger */
#define PELMOR_RESULT_ORDER 15           /* internal: CH1/CH2 words out of order */
#define PELMOR_RESULT_INTERNAL 99        /* worker not started, or capture buffer broken */

#define PELMOR_DEVICE_COUNT 16

/* Capture states reported by PELMOR_Get_Status. */
#define PELMOR_STATE_IDLE 0
#define PELMOR_STATE_ARMED 1     /* recording, filling the pre-trigger history */
#define PELMOR_STATE_TRIGGERED 2 /* recording after the trigger */
#define PELMOR_STATE_FULL 3
#define PELMOR_STATE_BROKEN 4
#define PELMOR_STATE_ORDER_ERROR 5
#define PELMOR_STATE_ENDED 6 /* over; unread samples stay drainable */

/* Channel modes of PELMOR_Ad_Start. */
#define PELMOR_CH1 0
#define PELMOR_CH2 1
#define PELMOR_CH1_CH2 2

/* Trigger types of PELMOR_Trigger_Set. */
#define PELMOR_TRIGGER_SOFT 0
#define PELMOR_TRIGGER_EXT_UP_EDGE 1
#define PELMOR_TRIGGER_EXT_DOWN_EDGE 2
#define PELMOR_TRIGGER_EXT_EDGE 3
#define PELMOR_TRIGGER_SIGNAL_UP 4
#define PELMOR_TRIGGER_SIGNAL_DOWN 5
#define PELMOR_TRIGGER_SIGNAL_UPPER 6
#define PELMOR_TRIGGER_SIGNAL_DOWNER 7
#define PELMOR_TRIGGER_SIGNAL_INSIDE 8
#define PELMOR_TRIGGER_SIGNAL_OUTSIDE 9

/* Entries per channel that a recording keeps; the capacity that drains everything. */
#define PELMOR_RING_SIZE 2097152

/* Registers with the USB layer; units present now or plugged in later are registered under the
 * device ID that each reports. Calling it again while loaded changes nothing. */
PELMOR_API void PELMOR_Load(void);

/* Stops every recording worker, unregisters from the USB layer and releases all state. Sends
 * nothing to the units. */
PELMOR_API void PELMOR_Unload(void);

/* 0 when a unit is registered under the ID, 6 when none is; 2 and 8 as everywhere. */
PELMOR_API int16_t PELMOR_Chk(int16_t id);

/* --- Single conversion and digital lines ------------------------------------------------ */

/* One conversion on channel 0 (CH1) or 1 (CH2): *code = 0..4095, 2048 is 0 V. 11 while a
 * recording is armed or running. */
PELMOR_API int16_t PELMOR_Ad_Single(int16_t id, uint8_t channel, uint16_t* code);

/* Line 0 (D0) or 1 (D1) becomes an input (0) or an output (1). */
PELMOR_API int16_t PELMOR_DIO_Dir(int16_t id, uint8_t line, uint8_t direction);

/* The level, low (0) or high (1), that a line drives as an output. */
PELMOR_API int16_t PELMOR_DIO_Out(int16_t id, uint8_t line, uint8_t level);

/* *levels: bit 0 = D0, bit 1 = D1, 1 = high. */
PELMOR_API int16_t PELMOR_DIO_In(int16_t id, uint8_t* levels);

/* modes[0] = D0, modes[1] = D1: 0 input, 1 output low, 2 output high, 3 clock output (D1). */
PELMOR_API int16_t PELMOR_DIO_Status(int16_t id, uint8_t* modes);

/* --- Clocks -------------------------------------------------------------------------------- */

/* The actual period in ns of the internal sample clock for a request of 50,000 ..
 * 1,000,000,000 ns; 0.0 outside. Needs neither PELMOR_Load nor a unit. */
PELMOR_API double PELMOR_IntClk(int32_t periodNs);

/* The actual period in ns of the clock output for a request of 1,000 .. 500,000,000 ns; 0.0
 * outside. Needs neither PELMOR_Load nor a unit. */
PELMOR_API double PELMOR_ExtTimer(int32_t periodNs);

/* Programs the clock output on D1 to the period that PELMOR_ExtTimer reports. */
PELMOR_API int16_t PELMOR_ExtTimer_Set(int16_t id, int32_t periodNs);

/* --- Recording ----------------------------------------------------------------------------- */

/* Trigger settings for the following recordings. level and hysteresis are codes; for
 * PELMOR_TRIGGER_SIGNAL_INSIDE/OUTSIDE the level is the distance from code 2048.
 * preTriggerCount: 0 .. 1,048,576 samples kept before the trigger. */
PELMOR_API int16_t PELMOR_Trigger_Set(int16_t id, uint8_t type, int16_t level, int16_t hysteresis,
                                      int32_t preTriggerCount);

/* Starts a recording: channel mode PELMOR_CH1/CH2/CH1_CH2, the channel whose samples a signal
 * trigger examines (0 or 1), and the sample period in ns (50,000 .. 1,000,000,000; 100,000 and
 * up with two channels), or 0 for the unit's external clock input. A start refused with 8, 11
 * or 99 (no memory for the rings) sends nothing to the unit and leaves the previous recording's
 * unread samples drainable; so does one that fails at the unit's first commands (9). */
PELMOR_API int16_t PELMOR_Ad_Start(int16_t id, uint8_t channelMode, uint8_t triggerChannel,
                                   int32_t periodNs);

/* Stops the recording and the unit; unread samples stay drainable. A unit that no longer
 * answers holds it up for about a second, not a transfer time-out: the recording ends all the
 * same and the result is 9. */
PELMOR_API int16_t PELMOR_Ad_Stop(int16_t id);

/* *state: a PELMOR_STATE_*; *count: sample pairs ready to drain (0 while armed). Answers for
 * an ID whose unit is gone. */
PELMOR_API int16_t PELMOR_Get_Status(int16_t id, uint8_t* state, int32_t* count);

/* On entry *count is the capacity of each array; on return the number of pairs written, oldest
 * first. A channel that is not recorded reads 0. Answers for an ID whose unit is gone. */
PELMOR_API int16_t PELMOR_Get_Data(int16_t id, int16_t* ch1, int16_t* ch2, int32_t* count);

/* Fires the trigger at the next evaluated sample. */
PELMOR_API int16_t PELMOR_SoftTrigger(int16_t id);

/* === Extensions ==============================================================================
 * Added to the 17 functions above, which they leave as they are. Each takes a struct whose
 * first field, size, the caller sets to the size of the struct it passes; the library fills
 * only the fields that lie wholly within that size and leaves the rest (and size) untouched, so
 * a program built against an older or newer header keeps working as the structs grow. */

/* Why a recording ended (PELMOR_RecordingInfo.end_cause). */
#define PELMOR_END_NONE 0            /* not ended: running, or none started since the load */
#define PELMOR_END_STOPPED 1         /* PELMOR_Ad_Stop */
#define PELMOR_END_UNIT_REMOVED 2    /* the unit was unplugged */
#define PELMOR_END_RING_FULL 3       /* the ring filled after the trigger */
#define PELMOR_END_UNIT_OVERRAN 4    /* the unit's sample FIFO overran (unit_status 1) */
#define PELMOR_END_UNIT_ENDED 5      /* the unit ended acquiring otherwise (unit_status) */
#define PELMOR_END_EXCHANGE_FAILED 6 /* a poll or fetch failed: end_command, end_failure */
#define PELMOR_END_ORDER_ERROR 7     /* two-channel words out of their CH1/CH2 order */
#define PELMOR_END_NOT_STARTED 8     /* samples for a buffer that was not recording */
#define PELMOR_END_NO_MEMORY 9       /* the recording could not have its read buffer */

/* Which exchange of PELMOR_END_EXCHANGE_FAILED failed (PELMOR_RecordingInfo.end_command): the
 * command's letter. */
#define PELMOR_END_COMMAND_POLL 'C'  /* the poll of how many samples the unit holds */
#define PELMOR_END_COMMAND_FETCH 'D' /* the fetch of the sample words */

/* How the exchange of PELMOR_END_EXCHANGE_FAILED failed (PELMOR_RecordingInfo.end_failure). */
#define PELMOR_EXCHANGE_NOT_SENT 1      /* the command could not be sent */
#define PELMOR_EXCHANGE_WRITE_FAILED 2  /* writing the command failed */
#define PELMOR_EXCHANGE_TIMED_OUT 3     /* the unit did not answer in time */
#define PELMOR_EXCHANGE_READ_FAILED 4   /* reading the reply failed otherwise */
#define PELMOR_EXCHANGE_WRONG_LENGTH 5  /* a reply of another length than the command's */
#define PELMOR_EXCHANGE_WRONG_CONTENT 6 /* a reply that the command's reply cannot be */

typedef struct PELMOR_RecordingInfo {
  uint32_t size;       /* set by the caller: sizeof(PELMOR_RecordingInfo) */
  uint8_t state;       /* PELMOR_STATE_*, as PELMOR_Get_Status reports it */
  uint8_t end_cause;   /* PELMOR_END_* */
  uint8_t end_command; /* PELMOR_END_EXCHANGE_FAILED: PELMOR_END_COMMAND_*; else 0 */
  uint8_t end_failure; /* PELMOR_END_EXCHANGE_FAILED: PELMOR_EXCHANGE_*; else 0 */
  uint8_t unit_status; /* PELMOR_END_UNIT_OVERRAN/ENDED: the unit's status byte; else 0 */
  uint8_t reserved[3]; /* 0 */
  /* When the samples were taken, on the host's clocks (since the trigger fired; see time_flags).
   * Each poll of the unit brackets how many samples it had taken between the command's going
   * out and the reply's coming back; the times are the middle of what all polls allow, and
   * the true times lie within time_bound_ns of them. */
  uint32_t time_flags;          /* PELMOR_TIME_*: which of the fields below are known */
  int64_t trigger_index;        /* the trigger sample's index in the drained recording (the
                                   pre-trigger count); -1 before the trigger */
  int64_t first_monotonic_ns;   /* sample 0 of the drained recording, CLOCK_MONOTONIC */
  int64_t first_realtime_ns;    /* the same on CLOCK_REALTIME (ns since 1970, UTC) */
  int64_t trigger_monotonic_ns; /* the trigger sample, CLOCK_MONOTONIC */
  int64_t trigger_realtime_ns;  /* the same on CLOCK_REALTIME */
  int64_t time_bound_ns;        /* the error bound of the four times above; -1 unknown */
  double period_ns;             /* the sample period as measured (also for the external clock) */
  double period_bound_ns;       /* the true period lies within period_ns ± this */
} PELMOR_RecordingInfo;

#define PELMOR_TIME_SAMPLES 1u /* trigger_index ... time_bound_ns */
#define PELMOR_TIME_PERIOD 2u  /* period_ns, period_bound_ns */

typedef struct PELMOR_SampleTime {
  uint32_t size;        /* set by the caller: sizeof(PELMOR_SampleTime) */
  uint32_t reserved;    /* 0 */
  int64_t monotonic_ns; /* CLOCK_MONOTONIC */
  int64_t realtime_ns;  /* CLOCK_REALTIME, ns since 1970 (UTC) */
  int64_t bound_ns;     /* the true time lies within ± this */
} PELMOR_SampleTime;

/* What is known of the slot's latest recording: its state and, once it has ended, why. The
 * first cause counts: a PELMOR_Ad_Stop after the recording ended by itself keeps that cause.
 * 2 (not loaded), 8 (ID outside 0..15, info null or size below 4), else 0. Answers for an ID
 * whose unit is gone. */
PELMOR_API int16_t PELMOR_Recording_Info(int16_t id, PELMOR_RecordingInfo* info);

/* When sample `index` of the slot's latest recording (0 = the first sample PELMOR_Get_Data hands
 * out) was taken. 2, 8 (ID outside 0..15, time null or size below 4), 13 when the recording
 * has not triggered or its polls do not bound the time yet, else 0. */
PELMOR_API int16_t PELMOR_Sample_Time(int16_t id, int64_t index, PELMOR_SampleTime* time);

/* --- Extension: the simulator bus ------------------------------------------------------------ */

/* How the simulator bus (pelmor-sim, at PELMOR_SIM_BUS or this user's address) last answered. */
#define PELMOR_SIM_BUS_NOT_FOUND 0 /* no simulator listens there */
#define PELMOR_SIM_BUS_CONNECTED 1 /* a simulator serves this process */
#define PELMOR_SIM_BUS_REFUSED 2   /* a simulator is there but refused this process; see reason */

typedef struct PELMOR_SimBusStatus {
  uint32_t size;    /* set by the caller: sizeof(PELMOR_SimBusStatus) */
  int32_t standing; /* PELMOR_SIM_BUS_* */
  char reason[160]; /* why it refused, in words, NUL-terminated; "" otherwise */
} PELMOR_SimBusStatus;

/* Fills *status, so that a client that sees no units can tell "none plugged" from "the
 * simulator would not have us" (too many clients, say). 2 when not loaded, 8 when status is
 * null or its size too small. */
PELMOR_API int16_t PELMOR_Sim_Bus_Status(PELMOR_SimBusStatus* status);

/* --- Extension: which unit ------------------------------------------------------------------- */

typedef struct PELMOR_UnitIdentity {
  uint32_t size;        /* set by the caller: sizeof(PELMOR_UnitIdentity) */
  uint16_t bcd_device;  /* the device descriptor's bcdDevice; 0 where the bus tells none */
  uint8_t duplicate_id; /* 1 while another unit present reports the same ID (the unit
                           registered last is the one addressed); else 0 */
  uint8_t reserved;     /* 0 */
  char location[64];    /* where it is plugged in, NUL-terminated: "usb 1-2.4" (bus, then the
                           port path) or "sim:<bus name>/unit-<n>" on the simulator bus */
  char serial[64];      /* the descriptor's serial-number string, NUL-terminated; "" where the
                           unit has none */
} PELMOR_UnitIdentity;

/* What tells the unit registered under `id` from others, read when it was plugged in. 2 (not
 * loaded), 8 (ID outside 0..15, identity null or size below 4), 6 (no unit registered under
 * the ID), else 0. */
PELMOR_API int16_t PELMOR_Unit_Identity(int16_t id, PELMOR_UnitIdentity* identity);

#ifdef __cplusplus
}
#endif

#endif /* PELMORDRV_H */
