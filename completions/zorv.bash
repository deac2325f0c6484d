# bash completion for zorv                                   -*- shell-script -*-
# Completes commands, profile and mcp commands, options, profile names after --profile (from the
# configuration directory) and file names for run, plan and create. Works with or without the
# bash-completion package.

_zorv_output_formats="text json stream-json"
_zorv_commands="start config profile mcp run create plan help"
_zorv_profile_commands="list show create delete rename switch default help"
_zorv_mcp_commands="list help"
_zorv_global_options="-v --verbose -m --model -y --yes --no-tools -s --silent --bill --detail --think
  --profile --keyring --output-format --sandbox -h --help"
_zorv_sandbox_modes="off read-only workspace-write"

# Prints the profile names: "default" and every config.<name>.toml of the configuration
# directory ($XDG_CONFIG_HOME/zorv when that is absolute, else ~/.config/zorv).
_zorv_profiles() {
  local dir=${XDG_CONFIG_HOME-} file name
  [[ $dir == /* ]] || dir=$HOME/.config
  dir=$dir/zorv
  echo default
  for file in "$dir"/config.*.toml; do
    [[ -f $file ]] || continue
    name=${file##*/config.}
    name=${name%.toml}
    [[ -n $name && $name != default ]] && printf '%s\n' "$name"
  done
}

# Adds to COMPREPLY the lines of standard input that start with $1.
_zorv_add_matching() {
  local word
  while IFS= read -r word; do
    [[ $word == "$1"* ]] && COMPREPLY+=("$word")
  done
}

# Sets COMPREPLY to the file names that start with $1.
_zorv_files() {
  type compopt &>/dev/null && compopt -o filenames 2>/dev/null
  local IFS=$'\n'
  COMPREPLY=($(compgen -f -- "$1"))
}

_zorv() {
  COMPREPLY=()
  local cword=$COMP_CWORD cur=${COMP_WORDS[COMP_CWORD]} prev=
  ((cword > 0)) && prev=${COMP_WORDS[cword - 1]}

  # "=" splits a word for bash: --profile=wo arrives as "--profile" "=" "wo".
  local value_of=
  if [[ $cur == = ]]; then
    value_of=$prev cur=
  elif [[ $prev == = ]] && ((cword > 1)); then
    value_of=${COMP_WORDS[cword - 2]}
  else
    case $prev in --profile | --copy-from | -m | --model | --subtask | --output-format | --sandbox) value_of=$prev ;; esac
  fi
  case $value_of in
    --profile | --copy-from)
      _zorv_add_matching "$cur" < <(_zorv_profiles)
      return 0
      ;;
    --output-format)
      _zorv_add_matching "$cur" < <(printf '%s\n' $_zorv_output_formats)
      return 0
      ;;
    --sandbox)
      _zorv_add_matching "$cur" < <(printf '%s\n' $_zorv_sandbox_modes)
      return 0
      ;;
    -m | --model | --subtask) return 0 ;;
  esac

  # The words before the cursor: options (with their values) and positional words.
  local -a positional=()
  local first_at=0 i=1 word
  while ((i < cword)); do
    word=${COMP_WORDS[i]}
    if [[ ${COMP_WORDS[i + 1]-} == = ]]; then
      ((i += 3))
      continue
    fi
    case $word in
      --profile | --copy-from | -m | --model | --subtask | --output-format | --sandbox) ((i += 2)) ;;
      -*) ((i += 1)) ;;
      *)
        ((${#positional[@]} == 0)) && first_at=$i
        positional+=("$word")
        ((i += 1))
        ;;
    esac
  done

  # A command name counts as the first word; after options only run, plan, start and config
  # still do.
  local command=
  if ((${#positional[@]} > 0)); then
    case ${positional[0]} in
      run | plan | start | config) command=${positional[0]} ;;
      profile | mcp | create | help) ((first_at == 1)) && command=${positional[0]} ;;
    esac
  fi

  if [[ $cur == -* ]]; then
    local options=$_zorv_global_options
    ((${#positional[@]} == 0)) && options+=" -V --version"
    case $command in
      run | plan) options+=" --subtask" ;;
      profile) [[ ${positional[1]-} == create ]] && options+=" --copy-from" ;;
    esac
    _zorv_add_matching "$cur" < <(printf '%s\n' $options)
    return 0
  fi

  local count=${#positional[@]}
  case $command in
    "")
      # The first word is a command, or else a task file; later words are task arguments.
      if ((count == 0)); then
        local names=$_zorv_commands
        ((cword > 1)) && names="run plan start config"
        _zorv_add_matching "$cur" < <(printf '%s\n' $names)
      fi
      ((${#COMPREPLY[@]} == 0)) && _zorv_files "$cur"
      ;;
    run | plan) _zorv_files "$cur" ;;
    create) ((count == 1)) && _zorv_files "$cur" ;;
    profile)
      if ((count == 1)); then
        _zorv_add_matching "$cur" < <(printf '%s\n' $_zorv_profile_commands)
      elif ((count == 2)); then
        case ${positional[1]} in
          show | delete | rename | switch | default) _zorv_add_matching "$cur" < <(_zorv_profiles) ;;
          help) _zorv_add_matching "$cur" < <(printf '%s\n' $_zorv_profile_commands) ;;
        esac
      fi
      ;;
    mcp)
      if ((count == 1)); then
        _zorv_add_matching "$cur" < <(printf '%s\n' $_zorv_mcp_commands)
      elif ((count == 2)) && [[ ${positional[1]} == help ]]; then
        _zorv_add_matching "$cur" < <(printf '%s\n' $_zorv_mcp_commands)
      fi
      ;;
    help)
      if ((count == 1)); then
        _zorv_add_matching "$cur" < <(printf '%s\n' $_zorv_commands)
      elif ((count == 2)) && [[ ${positional[1]} == profile ]]; then
        _zorv_add_matching "$cur" < <(printf '%s\n' $_zorv_profile_commands)
      elif ((count == 2)) && [[ ${positional[1]} == mcp ]]; then
        _zorv_add_matching "$cur" < <(printf '%s\n' $_zorv_mcp_commands)
      fi
      ;;
  esac
  return 0
} &&
  complete -F _zorv zorv
