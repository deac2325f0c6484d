# fish completion for zorv: commands, profile commands, options, profile names after --profile
# (from the configuration directory) and file names for run, plan and create.

# The profile names: "default" and every config.<name>.toml of the configuration directory
# ($XDG_CONFIG_HOME/zorv when that is absolute, else ~/.config/zorv).
function __zorv_profiles
    set -l dir "$XDG_CONFIG_HOME"
    string match -q -- '/*' "$dir"; or set dir "$HOME/.config"
    echo default
    for file in $dir/zorv/config.*.toml
        test -f $file; or continue
        set -l name (string replace -r -- '^.*/config\.(.*)\.toml$' '$1' $file)
        if test -n "$name" -a "$name" != default
            echo $name
        end
    end
end

# Prints what the word under the cursor may be, one tag a line: "first" (the first word),
# "after-options" (the first word after options), "file", "profile-command", "profile-name",
# "mcp-command", "command", and "cmd:<command>" for the command in use.
function __zorv_context
    set -l tokens (commandline -opc)
    set -e tokens[1]
    set -l positional
    set -l first_at 0
    set -l i 1
    while test $i -le (count $tokens)
        switch $tokens[$i]
            case --profile --copy-from -m --model --subtask --output-format --sandbox
                set i (math $i + 2)
            case '-*'
                set i (math $i + 1)
            case '*'
                test (count $positional) -eq 0; and set first_at $i
                set -a positional $tokens[$i]
                set i (math $i + 1)
        end
    end

    # A command name counts as the first word; after options only run, plan, start and config
    # still do.
    set -l command
    switch "$positional[1]"
        case run plan start config
            set command $positional[1]
        case profile mcp create help
            test $first_at -eq 1; and set command $positional[1]
    end
    test -n "$command"; and echo cmd:$command

    set -l n (count $positional)
    switch "$command"
        case ''
            if test $n -eq 0
                if test (count $tokens) -eq 0
                    echo first
                else
                    echo after-options
                end
            else
                echo file
            end
        case run plan
            echo file
        case create
            test $n -eq 1; and echo file
        case profile
            if test $n -eq 1
                echo profile-command
            else if test $n -eq 2
                switch $positional[2]
                    case show delete rename switch default
                        echo profile-name
                    case help
                        echo profile-command
                    case create
                        echo cmd:profile-create
                end
            else if test "$positional[2]" = create
                echo cmd:profile-create
            end
        case mcp
            if test $n -eq 1
                echo mcp-command
            else if test $n -eq 2 -a "$positional[2]" = help
                echo mcp-command
            end
        case help
            if test $n -eq 1
                echo command
            else if test $n -eq 2 -a "$positional[2]" = profile
                echo profile-command
            else if test $n -eq 2 -a "$positional[2]" = mcp
                echo mcp-command
            end
    end
end

function __zorv_is
    contains -- $argv[1] (__zorv_context)
end

# The first word is a command, or else a task file.
function __zorv_first_word_is_file
    set -l context (__zorv_context)
    contains -- first $context; or contains -- after-options $context; or return 1
    set -l word (commandline -ct)
    for command in start config profile mcp run create plan help
        string match -q -- "$word*" $command; and return 1
    end
    return 0
end

complete -c zorv -f

complete -c zorv -n '__zorv_is first; or __zorv_is command' -a start -d 'First-time setup wizard'
complete -c zorv -n '__zorv_is first; or __zorv_is command' -a config -d 'Configure AI model provider and other settings'
complete -c zorv -n '__zorv_is first; or __zorv_is command' -a profile -d 'Manage profiles'
complete -c zorv -n '__zorv_is first; or __zorv_is command' -a mcp -d 'Inspect the MCP servers of the profile'
complete -c zorv -n '__zorv_is first; or __zorv_is command' -a run -d 'Run a task directly'
complete -c zorv -n '__zorv_is first; or __zorv_is command' -a create -d 'Create a new task file'
complete -c zorv -n '__zorv_is first; or __zorv_is command' -a plan -d 'Plan and preview a task execution'
complete -c zorv -n '__zorv_is first; or __zorv_is command' -a help -d 'Print the help of a command'
complete -c zorv -n '__zorv_is after-options' -a 'run plan start config'
complete -c zorv -n '__zorv_is file; or __zorv_first_word_is_file' -F

complete -c zorv -n '__zorv_is profile-command' -a 'list' -d 'List all profiles'
complete -c zorv -n '__zorv_is profile-command' -a 'show' -d 'Show profile details'
complete -c zorv -n '__zorv_is profile-command' -a 'create' -d 'Create a new profile'
complete -c zorv -n '__zorv_is profile-command' -a 'delete' -d 'Delete a profile'
complete -c zorv -n '__zorv_is profile-command' -a 'rename' -d 'Rename a profile'
complete -c zorv -n '__zorv_is profile-command' -a 'switch' -d 'Set active profile'
complete -c zorv -n '__zorv_is profile-command' -a 'default' -d 'Set default profile'
complete -c zorv -n '__zorv_is profile-command' -a 'help' -d 'Print the help of a profile command'
complete -c zorv -n '__zorv_is profile-name' -a '(__zorv_profiles)'
complete -c zorv -n '__zorv_is mcp-command' -a 'list' -d 'Start each MCP server and list its tools'
complete -c zorv -n '__zorv_is mcp-command' -a 'help' -d 'Print the help of an mcp command'

complete -c zorv -s v -l verbose -d 'Turn debugging information on'
complete -c zorv -s m -l model -x -d 'Override the AI model to use'
complete -c zorv -s y -l yes -d 'Auto-approve all tool calls'
complete -c zorv -l no-tools -d 'Disable tool calling'
complete -c zorv -s s -l silent -d 'Do not ask for follow-up input'
complete -c zorv -l bill -d 'Print API-call and token usage summary'
complete -c zorv -l detail -d 'Show detailed runtime logs'
complete -c zorv -l think -d 'Ask provider to include thinking chain and display it'
complete -c zorv -l profile -x -a '(__zorv_profiles)' -d 'Select configuration profile'
complete -c zorv -l keyring -d 'Use OS keyring for API keys'
complete -c zorv -l output-format -x -a 'text json stream-json' -d 'Output format of a run'
complete -c zorv -l sandbox -x -a 'off read-only workspace-write' -d 'Confine shell and git commands'
complete -c zorv -s h -l help -d 'Print help'
complete -c zorv -n '__zorv_is first; or __zorv_is after-options' -s V -l version -d 'Print version'
complete -c zorv -n '__zorv_is cmd:run; or __zorv_is cmd:plan' -l subtask -x -d 'Optional sub-task name (e.g., #summary)'
complete -c zorv -n '__zorv_is cmd:profile-create' -l copy-from -x -a '(__zorv_profiles)' -d 'Optional source profile to copy from'
