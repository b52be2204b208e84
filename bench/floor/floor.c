/* kelu-floor: the smallest WebKitGTK program that shows a page, used as the floor of the start-up
 * and memory benchmarks. One window with one web view of 1280 x 840 loads the URL given on the
 * command line; it prints "committed <ms>" when the page commits and "finished <ms>" when its load
 * finishes (milliseconds on the system's monotonic clock, for the benchmark's phases), then stays
 * alive for the given number of seconds (so its memory can be read) and exits.
 *
 *   kelu-floor URL [SECONDS]
 *
 * KELU_FLOOR_TRUST=<pem bundle> trusts the certificates in the bundle for the hosts they name, so a
 * loopback test site with its own authority loads without a TLS error. Exit status: 0 after a
 * finished load, 1 when the load failed, 2 on bad arguments or an unreadable bundle.
 */
#define _GNU_SOURCE

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

typedef struct {
    guint linger_seconds;
    gboolean failed;
    int status;
} floor_run;

static void allow_for_host(WebKitWebContext* context, GTlsCertificate* certificate,
                           const char* host, guint* allowed) {
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, host);
    ++*allowed;
}

/* Trusts each certificate of the bundle for every DNS name and IP address it carries. An authority
 * names no host, so only the server certificates take effect. */
static gboolean trust_bundle(WebKitWebContext* context, const char* path) {
    g_autoptr(GError) error = NULL;
    GList* certificates = g_tls_certificate_list_new_from_file(path, &error);
    if (error != NULL) {
        fprintf(stderr, "kelu-floor: cannot read %s: %s\n", path, error->message);
        return FALSE;
    }
    guint allowed = 0;
    for (GList* item = certificates; item != NULL; item = item->next) {
        GTlsCertificate* certificate = item->data;
        g_autoptr(GPtrArray) names = g_tls_certificate_get_dns_names(certificate);
        for (guint i = 0; names != NULL && i < names->len; ++i) {
            gsize length = 0;
            const char* data = g_bytes_get_data(g_ptr_array_index(names, i), &length);
            g_autofree char* host = g_strndup(data, length);
            allow_for_host(context, certificate, host, &allowed);
        }
        g_autoptr(GPtrArray) addresses = g_tls_certificate_get_ip_addresses(certificate);
        for (guint i = 0; addresses != NULL && i < addresses->len; ++i) {
            g_autofree char* host = g_inet_address_to_string(g_ptr_array_index(addresses, i));
            allow_for_host(context, certificate, host, &allowed);
        }
    }
    g_list_free_full(certificates, g_object_unref);
    if (allowed == 0) {
        fprintf(stderr, "kelu-floor: no certificate in %s names a host\n", path);
    }
    return TRUE;
}

static gboolean on_linger_over(gpointer data) {
    (void)data;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, const char* uri,
                               GError* error, gpointer data) {
    (void)view;
    (void)event;
    floor_run* run = data;
    fprintf(stderr, "kelu-floor: loading %s failed: %s\n", uri, error->message);
    run->failed = TRUE;
    return FALSE;
}

static double monotonic_ms(void) {
    return (double)g_get_monotonic_time() / 1000.0;
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    (void)view;
    floor_run* run = data;
    if (event == WEBKIT_LOAD_COMMITTED) {
        printf("committed %.3f\n", monotonic_ms());
        fflush(stdout);
        return;
    }
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    /* A failed load is followed by a finished one; report only a real finish. */
    if (run->failed) {
        run->status = 1;
        gtk_main_quit();
        return;
    }
    printf("finished %.3f\n", monotonic_ms());
    fflush(stdout);
    if (run->linger_seconds == 0) {
        gtk_main_quit();
    } else {
        g_timeout_add_seconds(run->linger_seconds, on_linger_over, NULL);
    }
}

int main(int argc, char** argv) {
    floor_run run = {.linger_seconds = 0, .failed = FALSE, .status = 0};
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: kelu-floor URL [SECONDS]\n");
        return 2;
    }
    if (argc == 3) {
        guint64 seconds = 0;
        if (!g_ascii_string_to_unsigned(argv[2], 10, 0, 86400, &seconds, NULL)) {
            fprintf(stderr, "kelu-floor: SECONDS must be a whole number from 0 to 86400\n");
            return 2;
        }
        run.linger_seconds = (guint)seconds;
    }

    gtk_init(&argc, &argv);

    WebKitWebContext* context = webkit_web_context_get_default();
    const char* trust = g_getenv("KELU_FLOOR_TRUST");
    if (trust != NULL && *trust != '\0' && !trust_bundle(context, trust)) {
        return 2;
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "kelu-floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 840);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    GtkWidget* view = webkit_web_view_new_with_context(context);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &run);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &run);
    gtk_container_add(GTK_CONTAINER(window), view);
    /* The load is asked for before the window is shown, as KELU does. A view shown while the web
     * process is still starting makes the engine's UI thread wait for its first frame, up to
     * 500 ms, in some runs and not others: the floor would be slow at random. */
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return run.status;
}
