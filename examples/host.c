/*
 * A small host of the vesk library: C99, nothing but vesk.h and the C
 * library. It prints the identifier text of a user, then runs a whole round
 * trip against a service server: register, upload the certificate folder, ask
 * for an approval number, read it from the server's SMS outbox, download the
 * credential value into its own buffer, split it into its files and compare
 * them with the folder's, delete the stored data and the account.
 *
 * usage: host SERVER PORT ID PHONE CERT_FOLDER OUTBOX < SECRETS
 *
 *   SECRETS      on standard input, lines "password=..." (the service
 *                password) and "sign-password=..." (the password of
 *                CERT_FOLDER/signPri.key); never on the command line
 *   OUTBOX       the file where the reference server "sends" its SMS: lines
 *                "PHONE NUMBER"; the newest number for PHONE is used
 *
 * The library's messages are printed as it hands them out, in code page 949.
 * Exit status 0 when the round trip succeeded, 1 otherwise, 2 for usage.
 * Builds against the installed library:
 *   cc -std=c99 host.c $(pkg-config --cflags --libs vesk) -o host
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vesk.h>

#define SECRET_SIZE 128
#define LINE_SIZE 256
#define FILE_LIMIT VESK_CREDENTIAL_CAPACITY

static void wipe(void *data, size_t length) {
  volatile unsigned char *p = (volatile unsigned char *)data;
  while (length-- > 0) *p++ = 0;
}

/* Prints one step's outcome; returns 1 when it succeeded. The text is read
 * through `message` only here, after the call has set it: an argument
 * `message` beside the call itself could be read before the call. */
static int report(const char *step, int32_t result, char *const *message) {
  printf("%-28s %s: %s\n", step, result == 0 ? "ok" : "FAILED", *message != NULL ? *message : "");
  fflush(stdout);
  return result == 0;
}

/* Reads "key=value" lines from standard input into the two secrets. */
static int read_secrets(char *password, char *sign_password) {
  char line[LINE_SIZE];
  int found = 0;
  password[0] = sign_password[0] = '\0';
  while (fgets(line, sizeof line, stdin) != NULL) {
    char *value = strchr(line, '=');
    char *target = NULL;
    size_t length;
    line[strcspn(line, "\r\n")] = '\0';
    if (value == NULL) continue;
    *value++ = '\0';
    if (strcmp(line, "password") == 0) target = password;
    if (strcmp(line, "sign-password") == 0) target = sign_password;
    length = strlen(value);
    if (target != NULL && length < SECRET_SIZE) {
      memcpy(target, value, length + 1);
      ++found;
    }
  }
  wipe(line, sizeof line);
  return found == 2;
}

/* The newest approval number the outbox holds for `phone`. */
static int read_approval(const char *outbox, const char *phone, char *number, size_t capacity) {
  char line[LINE_SIZE];
  size_t phone_length = strlen(phone);
  FILE *file = fopen(outbox, "r");
  number[0] = '\0';
  if (file == NULL) return 0;
  while (fgets(line, sizeof line, file) != NULL) {
    line[strcspn(line, "\r\n")] = '\0';
    if (strncmp(line, phone, phone_length) == 0 && line[phone_length] == ' ' &&
        strlen(line + phone_length + 1) < capacity)
      strcpy(number, line + phone_length + 1);
  }
  fclose(file);
  return number[0] != '\0';
}

/* Whether `path` holds exactly data[0..length). */
static int same_as_file(const char *folder, const char *name, const uint8_t *data, uint32_t length) {
  static uint8_t content[FILE_LIMIT + 1];
  char path[1024];
  size_t got;
  FILE *file;
  if ((size_t)snprintf(path, sizeof path, "%s/%s", folder, name) >= sizeof path) return 0;
  file = fopen(path, "rb");
  if (file == NULL) return 0;
  got = fread(content, 1, sizeof content, file);
  fclose(file);
  return got == length && memcmp(content, data, length) == 0;
}

int main(int argc, char **argv) {
  static uint8_t credential[VESK_CREDENTIAL_CAPACITY];
  static uint8_t sign_key[VESK_CREDENTIAL_CAPACITY], sign_cert[VESK_CREDENTIAL_CAPACITY];
  char password[SECRET_SIZE], sign_password[SECRET_SIZE];
  char id_text[VESK_DERIVED_TEXT_LENGTH + 1];
  char approval[32];
  char *message = NULL;
  const char *server, *id, *phone, *folder, *outbox;
  int32_t length = 0;
  uint32_t key_length = 0, cert_length = 0;
  int ok = 1;

  if (argc != 7) {
    fprintf(stderr, "usage: %s SERVER PORT ID PHONE CERT_FOLDER OUTBOX < SECRETS\n", argv[0]);
    return 2;
  }
  server = argv[1];
  id = argv[3];
  phone = argv[4];
  folder = argv[5];
  outbox = argv[6];
  if (!read_secrets(password, sign_password)) {
    fprintf(stderr, "host: standard input must hold password= and sign-password= lines\n");
    return 2;
  }
  if (VESK_SetVSQInfo(server, atoi(argv[2])) != 0) {
    fprintf(stderr, "host: the library refused the server %s:%s\n", server, argv[2]);
    return 2;
  }

  if (VESK_MakeID(id, id_text) != VESK_DERIVED_TEXT_LENGTH) return 1;
  printf("%-28s %s\n", "identifier text", id_text);

  ok = ok && report("create user", VESK_CreateUser(id, password, phone, folder, sign_password, &message), &message);
  ok = ok && report("upload", VESK_UploadSCData(id, password, folder, sign_password, &message), &message);
  ok = ok && report("approval number request", VESK_AuthRequest(id, password, phone, &message), &message);
  if (ok && !read_approval(outbox, phone, approval, sizeof approval)) {
    printf("no approval number for %s in %s\n", phone, outbox);
    ok = 0;
  }
  if (ok) {
    printf("%-28s %s\n", "approval number", approval);
    ok = report("download",
                VESK_DownloadSCData(id, password, approval, sign_password, credential, &length, &message),
                &message);
  }
  if (ok) {
    ok = VESK_GetDataFromCredential(credential, length, sign_key, &key_length, sign_cert, &cert_length, NULL,
                                    NULL, NULL, NULL, NULL, NULL) == 0 &&
         same_as_file(folder, "signPri.key", sign_key, key_length) &&
         same_as_file(folder, "signCert.der", sign_cert, cert_length);
    printf("%-28s %s: %ld bytes; signPri.key %lu, signCert.der %lu bytes\n", "credential value",
           ok ? "same files as the folder" : "DIFFERENT from the folder", (long)length,
           (unsigned long)key_length, (unsigned long)cert_length);
  }
  ok = ok && report("stored data deletion", VESK_DeleteSCData(id, password, folder, sign_password, &message),
                    &message);
  ok = ok && report("account deletion", VESK_DeleteUser(id, password, folder, sign_password, &message), &message);

  wipe(password, sizeof password);
  wipe(sign_password, sizeof sign_password);
  wipe(credential, sizeof credential);
  wipe(sign_key, sizeof sign_key);
  printf("round trip %s\n", ok ? "succeeded" : "FAILED");
  return ok ? 0 : 1;
}
